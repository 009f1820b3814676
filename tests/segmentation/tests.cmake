nimbolt_add_test(test_segment_search
  SOURCES segmentation/segment_search_test.cpp segmentation/segmentation_fixtures.cpp
  LIBS nimbolt_tricks)
