# libnimbolt: the C interface; the library holds it and every source of the program's layers.
set(NIMBOLT_LIBRARY_SOURCES
  lib/nimbolt_library.cpp
)
