nimbolt_add_test(test_trick_chain SOURCES tricks/trick_chain_test.cpp LIBS nimbolt_tricks)
nimbolt_add_test(test_trick_table
  SOURCES tricks/trick_table_test.cpp exe/generated_code.cpp sampled/sampled_signals.cpp
  LIBS nimbolt_app)
