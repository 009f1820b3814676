// The code scan: judges every instruction's plausibility, marks data regions around the implausible ones, accepts or rejects the data as code.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/exe/exe_filter.h"

// A stretch of bytes passed through unparsed, [begin, end) as positions.
// After the scan a region may begin past the data's end (behind a RET whose
// operand runs past it); such a region is never reached.
struct DataRegion {
    int64_t begin;
    int64_t end;
};

struct CodeScan {
    std::vector<DataRegion> regions;  // in data order, never overlapping; starts with one empty region at 0
    int32_t codeBytes = 0;            // total length of the accepted code stretches
    int32_t mode = 4;
    int32_t minStretch = 89;          // 89 in 32-bit mode, 8 in 16-bit mode
    int64_t length = 0;
};

// No return point yet.
constexpr int64_t kNoReturnPoint = -1;

// Walks the filter's data in its mode, fills `scan.regions` and returns true
// when the data is accepted as code.
bool scanCode(ExeFilter& filter, CodeScan& scan);

struct InstructionLayout;

// Classifies the instruction at `at` and judges it by the scan's plausibility
// rules; `after` is the position after it (past a run of zero bytes for 00 00 00).
bool judgeInstructionAt(ExeFilter& filter, uint32_t at, InstructionLayout& layout, int64_t& after);

// Opens or extends a data region for the implausible instruction [s, p), with
// the position after the latest return instruction r (or kNoReturnPoint).
// Returns the position from which the scan resumes.
int64_t markData(const ExeFilter& filter, CodeScan& scan, int64_t s, int64_t p, int64_t r);
