set(NIMBOLT_TRICKS_SOURCES
  tricks/plain_coding.cpp
  tricks/trick_chain.cpp
  tricks/trick_table.cpp
  tricks/trick_text.cpp
)
