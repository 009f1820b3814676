# Dependencies point down (base < engine < tricks < app, and inside app
# run < files < coding < archive < cli) and no trick uses another: the includes of every file and the links of every library. The
# planted includes (upward, between tricks, a trick on the chain) must be caught.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME test_include_layers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_includes.py --root ${CMAKE_SOURCE_DIR})
  add_test(NAME test_include_layers_planted_upward
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_includes.py --root ${CMAKE_SOURCE_DIR}
            --plant engine/stream_coder.cpp:tricks/trick_chain.h)
  add_test(NAME test_include_layers_planted_sibling
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_includes.py --root ${CMAKE_SOURCE_DIR}
            --plant tricks/exe/exe_trick.cpp:tricks/sampled/sampled_trick.h)
  add_test(NAME test_include_layers_planted_chain
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_includes.py --root ${CMAKE_SOURCE_DIR}
            --plant tricks/segmentation/segmentation_trick.cpp:tricks/trick_chain.h)
  add_test(NAME test_include_layers_planted_app_part
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_includes.py --root ${CMAKE_SOURCE_DIR}
            --plant app/files/safe_path.cpp:app/archive/archive_reader.h)
  # Each must name the planted include and why it is refused (the exit status alone would pass a crash).
  set_tests_properties(test_include_layers_planted_upward PROPERTIES
    PASS_REGULAR_EXPRESSION "engine/stream_coder.cpp:0: includes tricks/trick_chain.h: .* layer above")
  set_tests_properties(test_include_layers_planted_sibling PROPERTIES
    PASS_REGULAR_EXPRESSION "tricks/exe/exe_trick.cpp:0: .*: trick exe depends on trick sampled")
  set_tests_properties(test_include_layers_planted_chain PROPERTIES
    PASS_REGULAR_EXPRESSION "segmentation_trick.cpp:0: .*: a trick depends on the trick chain")
  set_tests_properties(test_include_layers_planted_app_part PROPERTIES
    PASS_REGULAR_EXPRESSION "app/files/safe_path.cpp:0: .*: .* part of app above \\(archive over files\\)")
else()
  message(STATUS "include check skipped: python3 not found")
endif()
