set(NIMBOLT_TEXT_SOURCES
  tricks/text/text_placeholder.cpp
)
