# Each fuzz target's committed corpus and regression files, replayed in the
# ordinary build (any compiler, no libFuzzer): fuzz/replay_test.cpp drives the target.
foreach(target stream_decoder trick_decoder archive_reader)
  nimbolt_add_test(test_fuzz_${target}
    SOURCES fuzz/replay_test.cpp fuzz/${target}_fuzz.cpp fuzz/fuzz_support.cpp
    LIBS nimbolt_app)
  target_compile_definitions(test_fuzz_${target} PRIVATE NIMBOLT_FUZZ_TARGET="${target}")
  add_dependencies(test_fuzz_${target} nimbolt_dictionary)
endforeach()

# Writes the seed corpora (run by hand; not a test).
add_executable(fuzz_make_seeds fuzz/make_seeds.cpp)
target_link_libraries(fuzz_make_seeds PRIVATE nimbolt_app nimbolt_test_support)
