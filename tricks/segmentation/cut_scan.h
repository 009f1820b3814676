// The cut scan of a piece: every cut position priced by moving its bytes one at a time from the remainder's statistics to the prefix's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tricks/segmentation/count_table.h"

struct Segment;
struct SegmentSearch;

// The cheapest cut of a piece: 0 when no cut is cheaper than the whole piece;
// otherwise the cut position and the remainder's estimated cost there.
struct CutChoice {
    uint32_t cut = 0;
    uint32_t remainderCost = 0;
};

// The tables of the cut scans of one split, kept from piece to piece. Long
// pieces are counted and scanned in blocks on the search's workers: the
// scan's cost after any number of moves is a function of the two sides'
// counts alone (a sum of steps up to each count), so each block starts from
// the counts in front of it and the blocks' cheapest cuts, taken in order
// with the earlier one winning a tie, are the scan's.
class CutScan {
public:
    explicit CutScan(const SegmentSearch& search);
    ~CutScan();
    CutScan(const CutScan&) = delete;
    CutScan& operator=(const CutScan&) = delete;

    // Counts `piece` into the cleared table `whole`.
    void countPiece(const Segment* piece, CountTable* whole);

    // The cheapest cut of `piece` among the positions whose remainder keeps
    // more than 91 bytes. `whole`: the piece's counts with the row totals and
    // class histogram that groupCost left; wholeCost: its cost.
    CutChoice cheapestCut(const Segment* piece, const CountTable* whole, const CountRow& wholeClasses,
                          uint32_t wholeCost);

private:
    struct Block;
    size_t blocksFor(uint32_t length) const;
    void runOnWorkers(size_t count, void (CutScan::*job)(size_t));
    void countBlock(size_t k);
    void scanBlock(size_t k);

    const SegmentSearch& search_;
    std::vector<Block*> blocks_;  // blocks_[0] also serves the scan of short pieces
    // The piece the blocks counted, in blocks of blockLength_ bytes.
    const Segment* counted_ = nullptr;
    uint32_t countedStart_ = 0;
    uint32_t countedLength_ = 0;
    size_t countedBlocks_ = 0;
    uint32_t blockLength_ = 0;
    // The scan in progress.
    const CountTable* whole_ = nullptr;
    uint32_t wholeCost_ = 0;
    uint32_t wholeStepCost_ = 0;
    uint32_t endStep_ = 0;
};
