// Pricing a target group together with a candidate from the candidate's nonzero cells.
#include "tricks/segmentation/target_counts.h"

#include <cstring>

#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/sparse_counts.h"

// Prices a growing group against many candidates without recounting it. load derives row totals,
// cell costs, class histogram and data cost from the group's sparse counts; costWith works out the
// price of a sum from these without changing them; add makes a candidate part of the loaded
// counts, and unload must come before the next load. The histogram's share of a price is the cost
// of the sum of its classes less the cost of each nonzero class.
uint32_t classHistogramCost(const CostTable& costs, const uint32_t* classes) {
    uint32_t total = 0;
    uint32_t cells = 0;
    for (int j = 0; j < kClassHighCell; ++j) {
        if (classes[j] != 0) {
            total += classes[j];
            cells += costOf(costs, classes[j]);
        }
    }
    return costOf(costs, total) - cells;
}

// The small costs are tabled once here, so `costs` must be filled in beforehand and not change
// later; it is kept by reference and must outlive this object.
TargetCounts::TargetCounts(const CostTable& costs)
    : costs_(costs), tabledCosts_(kTabledCosts), counts_(kCountCells, 0) {
    for (uint32_t x = 0; x < kTabledCosts; ++x)
        tabledCosts_[x] = costOf(costs_, x);
    std::memset(totals_, 0, sizeof(totals_));
    std::memset(cellCosts_, 0, sizeof(cellCosts_));
    std::memset(classes_, 0, sizeof(classes_));
}

void TargetCounts::load(const SparseCounts& group) {
    std::memset(totals_, 0, sizeof(totals_));
    std::memset(cellCosts_, 0, sizeof(cellCosts_));
    std::memset(classes_, 0, sizeof(classes_));
    nonzero_.assign(group.cells.begin(), group.cells.end());
    uint32_t high = 0;
    for (size_t e = 0; e < group.size(); ++e) {
        const uint32_t cell = group.cells[e];
        const uint32_t c = group.counts[e];
        // Cells the group lacks are not written, so counts left from an earlier group would stay
        // in the table.
        counts_[cell] = c;
        totals_[cell >> 8] += c;
        cellCosts_[cell >> 8] += costOf(costs_, c);
        // The low five bits of a count pick its class and the rest goes to the last cell: 70 adds
        // one to class 6 and 2 to `high`.
        ++classes_[c & 31];
        high += c >> 5;
    }
    // Added, not set: counts such as 32 or 64 are already in class 0.
    classes_[0] += kCountCells - static_cast<uint32_t>(group.size());  // the cells of count 0
    classes_[kClassHighCell - 1] = high;
    dataCost_ = 0;
    for (int row = 0; row < 256; ++row)
        dataCost_ += costOf(costs_, totals_[row]) - cellCosts_[row];
    loaded_ = true;
}

GroupCost TargetCounts::costWith(const SparseCounts& candidate) const {
    uint32_t classes[kClassHighCell];
    std::memcpy(classes, classes_, sizeof(classes));
    uint32_t dataCost = dataCost_;
    const uint16_t* cells = candidate.cells.data();
    const uint32_t* counts = candidate.counts.data();
    const size_t size = candidate.size();
    size_t e = 0;
    while (e < size) {
        // One context row of the candidate: its cells lie together.
        const uint32_t row = cells[e] >> 8;
        uint32_t added = 0;
        uint32_t cellCosts = cellCosts_[row];
        // Each run is priced from the stored row total, so a row split into two runs would come
        // out wrong; ascending cells prevent that.
        for (; e < size && (cells[e] >> 8) == row; ++e) {
            const uint32_t before = counts_[cells[e]];
            const uint32_t after = before + counts[e];
            added += counts[e];
            cellCosts += cellCost(after) - cellCost(before);
            // A cell going from 30 to 35 leaves class 30 for class 3 and raises the last cell by
            // 1. A cell new to the group leaves class 0, where load counted it.
            --classes[before & 31];
            ++classes[after & 31];
            classes[kClassHighCell - 1] += (after >> 5) - (before >> 5);
        }
        const uint32_t rowCostBefore = costOf(costs_, totals_[row]) - cellCosts_[row];
        const uint32_t rowCostAfter = costOf(costs_, totals_[row] + added) - cellCosts;
        dataCost += rowCostAfter - rowCostBefore;
    }
    const uint32_t cost = classHistogramCost(costs_, classes) + costs_.overhead + dataCost;
    return GroupCost{cost, dataCost};
}

void TargetCounts::add(const SparseCounts& candidate) {
    for (size_t e = 0; e < candidate.size(); ++e) {
        const uint32_t cell = candidate.cells[e];
        const uint32_t row = cell >> 8;
        const uint32_t before = counts_[cell];
        const uint32_t after = before + candidate.counts[e];
        if (before == 0)
            nonzero_.push_back(static_cast<uint16_t>(cell));
        counts_[cell] = after;
        // The row's old share comes out before its total and cell costs change, and the new share
        // goes in after, so dataCost_ is right after each cell.
        dataCost_ -= costOf(costs_, totals_[row]) - cellCosts_[row];
        totals_[row] += candidate.counts[e];
        cellCosts_[row] += costOf(costs_, after) - costOf(costs_, before);
        dataCost_ += costOf(costs_, totals_[row]) - cellCosts_[row];
        --classes_[before & 31];
        ++classes_[after & 31];
        classes_[kClassHighCell - 1] += (after >> 5) - (before >> 5);
    }
}

// Clears only the listed cells, which suffices because load and add list each cell they make
// nonzero. The row and class sums stay until load resets them.
void TargetCounts::unload() {
    for (const uint16_t cell : nonzero_)
        counts_[cell] = 0;
    nonzero_.clear();
    loaded_ = false;
}
