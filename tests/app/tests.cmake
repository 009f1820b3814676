nimbolt_add_test(test_stream_buffer SOURCES app/stream_buffer_test.cpp LIBS nimbolt_base)
nimbolt_add_test(test_command_line SOURCES app/command_line_test.cpp LIBS nimbolt_app)
nimbolt_add_test(test_cli SOURCES app/cli_test.cpp LIBS nimbolt_app util)
add_dependencies(test_cli nimbolt)
