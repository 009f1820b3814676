nimbolt_add_test(test_sample_predictor SOURCES sampled/sample_predictor_test.cpp LIBS nimbolt_sampled)
nimbolt_add_test(test_layout_detection
  SOURCES sampled/layout_detection_test.cpp sampled/sampled_signals.cpp
  LIBS nimbolt_sampled)
nimbolt_add_test(test_sampled_trick
  SOURCES sampled/sampled_trick_test.cpp sampled/sampled_signals.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_sampled_corpus
  SOURCES sampled/sampled_corpus_test.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_sampled_corpus_large
  SOURCES sampled/sampled_corpus_test.cpp
  LIBS nimbolt_tricks
  LABELS large)
target_compile_definitions(test_sampled_corpus_large PRIVATE NIMBOLT_SAMPLED_LARGE_FILES=1)
nimbolt_add_test(test_sampled_program
  SOURCES sampled/sampled_cli_test.cpp sampled/sampled_signals.cpp
  LIBS nimbolt_base)
add_dependencies(test_sampled_program nimbolt)
nimbolt_add_test(test_sampled_vectors SOURCES sampled/sampled_vectors_test.cpp sampled/sampled_signals.cpp LIBS nimbolt_tricks)
