set(NIMBOLT_RECORDS_SOURCES
  tricks/records/record_reversal.cpp
)
