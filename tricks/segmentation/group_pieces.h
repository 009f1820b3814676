// Moving the pieces of one group into another, and the tests both groupings apply to a pair.
#pragma once

#include <cstdint>

struct Segment;

// Groups that grow to this size or beyond are merged without a cost test and
// no cost-tested merge makes a group larger.
constexpr uint32_t kLargestTestedGroup = 0x3200000;  // 52,428,800

// Two groups whose estimated bits per byte differ by more than this are not tried together.
constexpr double kLargestBitsPerByteGap = 1.1;

// Groups larger than this show a progress mark after their merge passes.
constexpr uint32_t kMarkedGroupLength = 0x190000;  // 1,638,400

// Moves every piece of group `source` into group `target` in order of
// position, joining pieces that touch; the target's own record keeps the
// group's lowest piece and the group's length grows by the source's.
void takeGroup(Segment* target, Segment* source);

// Whether the estimated bits per byte of the two groups (data cost over
// length) differ by more than kLargestBitsPerByteGap.
bool bitsPerByteApart(const Segment* a, const Segment* b, double unitsPerBit);
