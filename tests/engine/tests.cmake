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
# The perfect-prefetch ceiling of make bench (measuring builds, never part of
# the program): the engine compiled twice more, once with every unit access
# traced (the recorder), once with a hook at the start of each step (the bench).
list(TRANSFORM NIMBOLT_ENGINE_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/" OUTPUT_VARIABLE NIMBOLT_CEILING_SOURCES)
foreach(flavour RECORD CEILING)
  string(TOLOWER ${flavour} name)
  add_library(nimbolt_engine_${name} STATIC ${NIMBOLT_CEILING_SOURCES} ${CMAKE_SOURCE_DIR}/engine/prefetch_trace.cpp)
  target_compile_definitions(nimbolt_engine_${name} PUBLIC NIMBOLT_PREFETCH_${flavour})
  target_compile_options(nimbolt_engine_${name} PRIVATE -fno-strict-aliasing)
  target_link_libraries(nimbolt_engine_${name} PUBLIC nimbolt_base)
endforeach()
add_executable(ceiling_record engine/ceiling_bench.cpp)
target_link_libraries(ceiling_record PRIVATE nimbolt_engine_record)
add_executable(ceiling_bench engine/ceiling_bench.cpp)
target_link_libraries(ceiling_bench PRIVATE nimbolt_engine_ceiling)
add_dependencies(ceiling_bench ceiling_record)
# The measuring builds still code exactly (a model that differs there measures nothing).
add_test(NAME test_ceiling_bench COMMAND ceiling_bench -m8 -r1 ${CMAKE_SOURCE_DIR}/README.md)
