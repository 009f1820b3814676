set(NIMBOLT_SAMPLED_SOURCES
  tricks/sampled/sample_predictor.cpp
  tricks/sampled/layout_detection.cpp
  tricks/sampled/sampled_trick.cpp
)
