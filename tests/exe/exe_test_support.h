// Helpers of the executable-trick tests: a filter over given bytes, its streams, and the rebuilding of those streams without the engine.
#pragma once

#include <memory>
#include <vector>

#include "tests/support/test_support.h"
#include "tricks/exe/code_scan.h"
#include "tricks/exe/exe_filter.h"

// A filter set up for encoding over a copy of `data` in mode 4 or 2.
struct EncodingFilter {
    Bytes data;
    ExeFilter filter;
    EncodingFilter(const Bytes& bytes, int mode);
    ~EncodingFilter();
    EncodingFilter(const EncodingFilter&) = delete;
    EncodingFilter& operator=(const EncodingFilter&) = delete;
    // What has been written to stream 1..22 so far.
    Bytes stream(int number) const;
    std::vector<Bytes> allStreams() const;
};

// The 22 streams of one split: the scan, the split and the flush as an
// attempt runs them, whatever the scan and the branch test decide.
struct SplitResult {
    bool accepted = false;      // the code scan accepted the data
    bool passedBranchTest = false;
    std::vector<DataRegion> regions;
    std::vector<Bytes> streams; // streams 1..22 at [0..21]
};
SplitResult splitWhole(const Bytes& data, int mode);

// Splits `data` with the given region list (no scan) and flushes the branch model.
std::vector<Bytes> splitWithRegions(const Bytes& data, int mode, const std::vector<DataRegion>& regions);

// Rebuilds `length` bytes from 22 streams in `mode` as the decoder does
// (without the engine). Damage ends in the fatal error, which the caller may expect.
Bytes restoreFromStreams(const std::vector<Bytes>& streams, int mode, uint32_t length);

// Little helpers for building code.
Bytes concat(std::initializer_list<Bytes> parts);
Bytes repeatBytes(const Bytes& unit, size_t times);
