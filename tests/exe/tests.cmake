nimbolt_add_test(test_exe_units
  SOURCES exe/instruction_classifier_test.cpp exe/code_scan_test.cpp exe/instruction_split_test.cpp
          exe/value_coder_test.cpp exe/branch_model_test.cpp exe/split_roundtrip_test.cpp
          exe/damaged_streams_test.cpp exe/exe_test_support.cpp exe/generated_code.cpp
  LIBS nimbolt_exe)
nimbolt_add_test(test_exe_trick
  SOURCES exe/exe_trick_test.cpp exe/exe_test_support.cpp exe/generated_code.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_exe_corpus_large
  SOURCES exe/exe_corpus_test.cpp
  LIBS nimbolt_tricks
  LABELS large)

# The opcode tables against the format document, and a planted wrong entry
# that the check must catch.
# The document is the one beside the repository that holds the classifier's tables.
set(NIMBOLT_FORMAT_DOCUMENT "")
file(GLOB NIMBOLT_SHARED_DOCUMENTS ${CMAKE_SOURCE_DIR}/../shared/*.md)
foreach(document ${NIMBOLT_SHARED_DOCUMENTS})
  file(STRINGS ${document} classifier_heading REGEX "^# .*Instruction classifier$")
  if(classifier_heading)
    set(NIMBOLT_FORMAT_DOCUMENT ${document})
  endif()
endforeach()
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND NIMBOLT_FORMAT_DOCUMENT AND EXISTS ${NIMBOLT_FORMAT_DOCUMENT})
  add_test(NAME test_exe_opcode_tables
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_opcode_tables.py ${NIMBOLT_FORMAT_DOCUMENT})
  add_test(NAME test_exe_opcode_tables_planted_error
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_opcode_tables.py ${NIMBOLT_FORMAT_DOCUMENT}
            --plant one:8B:0003)
  set_tests_properties(test_exe_opcode_tables_planted_error PROPERTIES WILL_FAIL TRUE)
else()
  message(STATUS "opcode table check skipped: python3 or the format document beside the repository not found")
endif()
nimbolt_add_test(test_exe_program
  SOURCES exe/exe_cli_test.cpp exe/generated_code.cpp
  LIBS nimbolt_base)
add_dependencies(test_exe_program nimbolt)
