// Instruction records: the splitting pass that routes every part of every instruction to its stream, and the rebuilding pass that undoes it.
#pragma once

#include <vector>

#include "tricks/exe/code_scan.h"
#include "tricks/exe/exe_filter.h"

// Walks the whole data once more and fills streams 1..20 and, through the
// branch model, 21 and 22. `regions` is the code scan's region list.
void splitInstructions(ExeFilter& filter, const std::vector<DataRegion>& regions);

// Rebuilds `length` bytes (and whatever the last record carries past them)
// into the filter's output from the read cursors. Damaged streams end in
// ".EXE integrity check"; nothing is read or written outside the buffers.
void restoreInstructions(ExeFilter& filter);

// rot2r: a byte rotated right by 2 bits, and its inverse.
inline int rotateRight2(int b) { return ((b >> 2) | (b << 6)) & 0xFF; }
inline int rotateLeft2(int b) { return ((b << 2) | (b >> 6)) & 0xFF; }
