set(NIMBOLT_TEXT_SOURCES
  tricks/text/text_placeholder.cpp
  tricks/text/word_coding.cpp
  tricks/text/word_dictionary.cpp
)
