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

    // A scan of chosen positions only, for searches that do not try them all:
    // beginPiece takes the piece as cheapestCut does; costAfter gives the
    // scan's summed cost once the bytes counted in `prefix` (the piece's
    // first bytes) have moved; cheapestCutBetween the cheapest cut among steps
    // firstStep .. endStep - 1 (a step i cuts after i bytes; endStep is
    // lowered to the last that keeps 92 bytes), `prefix` holding the counts
    // of the piece's first firstStep - 1 bytes.
    void beginPiece(const Segment* piece, const CountTable* whole, const CountRow& wholeClasses, uint32_t wholeCost);
    uint32_t costAfter(const CountTable* prefix);
    CutChoice cheapestCutBetween(const CountTable* prefix, uint32_t firstStep, uint32_t endStep);

private:
    struct Block;
    // Sets up `block` for a scan after the counts in `prefix`; returns the
    // remainder's cost and sets the prefix's.
    uint32_t startFrom(Block& block, const CountTable* prefix, uint32_t& prefixCost) const;
    void scanFrom(Block& block, const CountTable* prefix, uint32_t firstStep, uint32_t endStep);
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
    uint32_t pieceStart_ = 0;
    const CountTable* whole_ = nullptr;
    uint32_t wholeCost_ = 0;
    uint32_t wholeStepCost_ = 0;
    uint32_t endStep_ = 0;
};
