// Cutting a piece where the byte statistics change, recursively, with a merge-back test.
#pragma once

#include <cstdint>

struct Segment;
struct SegmentSearch;

// Pieces of this length or shorter are never cut.
constexpr uint32_t kShortestCutPiece = 93;

// Cuts `piece` into pieces linked by `next` (the last keeps the piece's old
// successor) wherever a cut lowers the estimated cost by more than the charge
// (2 × the smaller cost) >> shift; sets each piece's cost and data cost.
void splitSegment(SegmentSearch& search, Segment* piece, int shift);

// The records a split counts against its limit: `existing` grows by one with
// every cut and drops by one with every cut undone; no cut is made while it
// is `limit` or more. `cutsMade` counts every cut, undone or not.
struct PieceCount {
    uint32_t existing = 0;
    uint32_t limit = 0;
    uint32_t cutsMade = 0;
};

// splitSegment counting into `count` instead of the search's segment count,
// so that pieces that share nothing else can be split at the same time.
void splitSegmentCounted(const SegmentSearch& search, Segment* piece, int shift, PieceCount& count);
