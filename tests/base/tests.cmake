nimbolt_add_test(test_fatal_error SOURCES base/fatal_error_test.cpp LIBS nimbolt_base)
