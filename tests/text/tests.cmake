nimbolt_add_test(test_word_coding SOURCES text/word_coding_test.cpp LIBS nimbolt_text)
nimbolt_add_test(test_word_dictionary SOURCES text/word_dictionary_test.cpp LIBS nimbolt_text)
nimbolt_add_test(test_word_corpus SOURCES text/word_corpus_test.cpp LIBS nimbolt_text)
nimbolt_add_test(test_text_stages
  SOURCES text/case_coding_test.cpp text/space_runs_test.cpp text/line_unwrapping_test.cpp text/text_analysis_test.cpp
  LIBS nimbolt_text)
nimbolt_add_test(test_text_trick SOURCES text/text_trick_test.cpp LIBS nimbolt_tricks)
nimbolt_add_test(test_text_corpus SOURCES text/text_corpus_test.cpp LIBS nimbolt_tricks LABELS large)
