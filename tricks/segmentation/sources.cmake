list(APPEND NIMBOLT_TRICKS_SOURCES
  tricks/segmentation/cost_table.cpp
  tricks/segmentation/count_table.cpp
  tricks/segmentation/segment.cpp
  tricks/segmentation/segment_search.cpp
  tricks/segmentation/segment_split.cpp
  tricks/segmentation/pair_memo.cpp
  tricks/segmentation/segment_grouping.cpp
  tricks/segmentation/group_trick_texts.cpp
  tricks/segmentation/segmentation_trick.cpp
)
