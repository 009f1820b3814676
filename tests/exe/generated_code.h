// Generated x86 code for the executable-trick tests: 16-bit real-mode functions with calls, jumps, filler and data tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/test_support.h"

// About `length` bytes of 16-bit code from `seed`: functions with a BP frame,
// loads and stores through BP, pushes, calls back to earlier functions,
// short jumps to earlier instruction starts, filler between functions (NOP
// and INT3 runs, sequences such as 8D 74 26 00 that are not instruction
// boundaries in 16-bit code) and small data tables with 27 and zero bytes.
Bytes generate16BitCode(size_t length, uint32_t seed);
