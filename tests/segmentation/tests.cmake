nimbolt_add_test(test_segment_search
  SOURCES segmentation/segment_search_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_segmentation_entries
  SOURCES segmentation/segmentation_entries_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_base)
add_dependencies(test_segmentation_entries nimbolt)
nimbolt_add_test(test_segmentation_roundtrip
  SOURCES segmentation/segmentation_roundtrip_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_base)
add_dependencies(test_segmentation_roundtrip nimbolt)
# The same round trips over whole corpus files.
nimbolt_add_test(test_segmentation_roundtrip_large
  SOURCES segmentation/segmentation_roundtrip_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_base
  LABELS large)
add_dependencies(test_segmentation_roundtrip_large nimbolt)
target_compile_definitions(test_segmentation_roundtrip_large PRIVATE NIMBOLT_SEGMENTATION_LARGE=1)
# Not a test: prints the search's time, pieces and groups for inputs built by repeating a file.
add_executable(segment_search_bench segmentation/segment_search_bench.cpp)
target_link_libraries(segment_search_bench PRIVATE nimbolt_tricks nimbolt_test_support)
nimbolt_add_test(test_segmentation_trick
  SOURCES segmentation/segmentation_trick_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_segment_search_large
  SOURCES segmentation/segment_search_large_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks
  LABELS large)
nimbolt_add_test(test_segment_grouping
  SOURCES segmentation/segment_grouping_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
# The same comparisons with many more made-up cases.
nimbolt_add_test(test_segment_grouping_large
  SOURCES segmentation/segment_grouping_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks
  LABELS large)
target_compile_definitions(test_segment_grouping_large PRIVATE NIMBOLT_SEGMENTATION_LARGE=1)
nimbolt_add_test(test_cut_scan
  SOURCES segmentation/cut_scan_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
nimbolt_add_test(test_bounded_search
  SOURCES segmentation/bounded_search_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
# Not a test: the bounded search's time and size against the exact search's on one input.
add_executable(bounded_search_size_bench segmentation/bounded_search_size_bench.cpp)
target_link_libraries(bounded_search_size_bench PRIVATE nimbolt_tricks nimbolt_test_support)
nimbolt_add_test(test_price_team
  SOURCES segmentation/price_team_test.cpp
  LIBS nimbolt_tricks)
