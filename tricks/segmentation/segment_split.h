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
