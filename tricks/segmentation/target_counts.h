// The statistics of the group that is absorbing others, priced so that adding a candidate costs only the candidate's cells.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/count_table.h"

struct SparseCounts;

// A dense count table with everything groupCost derives from it kept up to
// date: the row totals, each row's sum of costOf over its cells and its cost,
// the class histogram and the data cost. The cost of the table plus a
// candidate's counts then follows from the cells the candidate touches alone;
// all of it is unsigned 32-bit arithmetic with wrap-around, so the result is
// exactly what groupCost gives for the summed table.
class TargetCounts {
public:
    explicit TargetCounts(const CostTable& costs);

    bool loaded() const { return loaded_; }
    // Takes the counts of a group (the table must be unloaded).
    void load(const SparseCounts& group);
    // What groupCost gives for the loaded counts plus `candidate`'s.
    GroupCost costWith(const SparseCounts& candidate) const;
    // Adds `candidate`'s counts to the loaded ones.
    void add(const SparseCounts& candidate);
    // Clears the table for the next group.
    void unload();

private:
    // costOf, read from a table for the small counts that most cells hold.
    uint32_t cellCost(uint32_t x) const { return x < kTabledCosts ? tabledCosts_[x] : costOf(costs_, x); }
    static constexpr uint32_t kTabledCosts = 1 << 16;

    const CostTable& costs_;
    std::vector<uint32_t> tabledCosts_;
    std::vector<uint32_t> counts_;       // kCountCells cells
    std::vector<uint16_t> nonzero_;      // every cell that is not 0 (in any order)
    uint32_t totals_[256];
    uint32_t cellCosts_[256];            // per row: sum of costOf(c) over its cells
    uint32_t classes_[kClassHighCell];   // class histogram cells 1..33
    uint32_t dataCost_ = 0;              // sum over rows of costOf(total) - cellCosts
    bool loaded_ = false;
};

// histogramCost of a class histogram given as its cells 1..33.
uint32_t classHistogramCost(const CostTable& costs, const uint32_t* classes);
