set(NIMBOLT_SAMPLED_SOURCES
  tricks/sampled/sampled_placeholder.cpp
)
