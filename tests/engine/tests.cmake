nimbolt_add_test(test_match_prepass SOURCES engine/match_prepass_test.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_stream_roundtrip SOURCES engine/stream_roundtrip_test.cpp engine/engine_test_util.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_range_coder SOURCES engine/range_coder_test.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_unit_allocator SOURCES engine/unit_allocator_test.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_context_model SOURCES engine/context_model_test.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_tree_pruning SOURCES engine/tree_pruning_test.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_symbol_scan SOURCES engine/symbol_scan_test.cpp engine/engine_test_util.cpp LIBS nimbolt_engine)
# Not a test: prints compressed sizes and MB/s of files coded as single streams.
add_executable(engine_bench engine/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE nimbolt_engine nimbolt_test_support)
# Memory exhaustion round trips: tens to hundreds of megabytes, too slow under AddressSanitizer.
set(NIMBOLT_EXHAUSTION_SUPPORT engine/exhaustion_inputs.cpp engine/engine_test_util.cpp)
nimbolt_add_test(test_engine_exhaustion_corpus SOURCES engine/exhaustion_corpus_test.cpp ${NIMBOLT_EXHAUSTION_SUPPORT}
                 LIBS nimbolt_engine LABELS large)
nimbolt_add_test(test_engine_exhaustion_mixed SOURCES engine/exhaustion_mixed_test.cpp ${NIMBOLT_EXHAUSTION_SUPPORT}
                 LIBS nimbolt_engine LABELS large)
nimbolt_add_test(test_engine_exhaustion_huge SOURCES engine/exhaustion_huge_test.cpp ${NIMBOLT_EXHAUSTION_SUPPORT}
                 LIBS nimbolt_engine LABELS large)
nimbolt_add_test(test_format_stability SOURCES engine/format_stability_test.cpp engine/engine_test_util.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_progress_chunks SOURCES engine/progress_chunks_test.cpp engine/engine_test_util.cpp LIBS nimbolt_engine)
nimbolt_add_test(test_engine_interleave SOURCES engine/engine_interleave_test.cpp LIBS nimbolt_engine)
