set(NIMBOLT_TRICKS_SOURCES
  tricks/record_reversal.cpp
  tricks/trick_chain.cpp
)
