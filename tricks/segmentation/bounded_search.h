// A bounded segmentation search: long pieces are priced on a coarse grid of cut positions first, and only the best grid cell is scanned in full.
#pragma once

#include <cstdint>

#include "tricks/segmentation/cut_scan.h"
#include "tricks/segmentation/segment_search.h"

struct CountRow;
struct CountTable;
struct Segment;
class WorkerPool;

// How much of the cut scan a bounded search skips. Its cuts and groups
// differ from the exact search's, and any decoder reads them alike.
struct BoundedSearchLimits {
    uint32_t gridPoints = 64;              // cut positions priced on each long piece
    uint32_t shortestGridPiece = 1 << 21;  // shorter pieces get the full scan
    uint32_t mostPricesPerPass = 64;       // candidates priced in one merge pass (0: every one)
};

// The cut of a long piece: the cheapest of `gridPoints` evenly spaced
// positions, then the cheapest position within one grid step either side of
// it (no cut when none is cheaper than the whole piece). The arguments are
// those of CutScan::cheapestCut.
CutChoice gridCut(const SegmentSearch& search, CutScan& scan, const Segment* piece, const CountTable* whole,
                  const CountRow& wholeClasses, uint32_t wholeCost);

// findGroups with the bounded cut on pieces of at least shortestGridPiece
// bytes, and merge passes that end after mostPricesPerPass priced candidates
// (the cheapest ones, as the passes take them in order of cost).
Segment* findGroupsBounded(const uint8_t* data, uint32_t length, int shift, const BoundedSearchLimits& limits,
                           const ProgressMarkSink& marks, WorkerPool* pool = nullptr);
