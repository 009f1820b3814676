set(NIMBOLT_TRICKS_SOURCES
  tricks/trick_chain.cpp
)
