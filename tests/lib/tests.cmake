# The C interface, as installed: built against through pkg-config by a C program.
if(NIMBOLT_LIBRARY)
  add_test(NAME test_installed_library
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/lib/installed_library_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # make install writes the build folder's install manifest, as the install test does.
  set_tests_properties(test_installed_library PROPERTIES LABELS large RESOURCE_LOCK install_manifest
    SKIP_RETURN_CODE 77 TIMEOUT 1800)
endif()

# The Python package over the build's library, with pytest. Not in a
# sanitized build: its library needs the sanitizer runtime loaded first,
# which a stock interpreter does not do.
if(NIMBOLT_LIBRARY AND NOT NIMBOLT_SANITIZE)
  add_test(NAME test_python_package
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/python/run_pytest.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(test_python_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800)
endif()
