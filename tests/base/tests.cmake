nimbolt_add_test(test_fatal_error SOURCES base/fatal_error_test.cpp LIBS nimbolt_base)
nimbolt_add_test(test_job_group SOURCES base/job_group_test.cpp LIBS nimbolt_base)
