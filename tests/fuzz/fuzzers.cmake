# libFuzzer targets (clang only), built by `make fuzz` into their own build
# directory; every library of the program is built with the fuzzer's coverage
# instrumentation and AddressSanitizer/UBSan by the options in CMakeLists.txt.
foreach(target stream_decoder trick_decoder archive_reader)
  add_executable(fuzz_${target} tests/fuzz/${target}_fuzz.cpp tests/fuzz/fuzz_support.cpp)
  target_link_libraries(fuzz_${target} PRIVATE nimbolt_app)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_${target} nimbolt_dictionary)
endforeach()

# The dictionary file is the program's own, not input: reading it is left
# without coverage, so that word-coded inputs do not spend most of their time there.
set_property(SOURCE tricks/text/word_dictionary.cpp APPEND PROPERTY COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp,inline-8bit-counters,pc-table")
# The model's inner loops compare all the time; tracing those comparisons
# takes most of the time and helps little (the model's state comes from the
# coded bytes, not from comparisons with them), so the engine keeps only its edge counters.
set_property(SOURCE ${NIMBOLT_ENGINE_SOURCES} APPEND PROPERTY COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")
