// The order-1 statistics of one group kept as its nonzero count cells only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tricks/segmentation/count_table.h"

struct Segment;

// The nonzero cells of a group's count table (cell number: context × 256 +
// byte value) in ascending cell order, so that
// the cells of one context row lie together.
struct SparseCounts {
    std::vector<uint16_t> cells;
    std::vector<uint32_t> counts;  // parallel to `cells`, never 0
    size_t size() const { return cells.size(); }
};

// A dense table and the list of cells it has made nonzero, reused from group
// to group so that counting a short group costs little more than its length.
class SparseCounter {
public:
    SparseCounter();
    // The counts of every piece of `group` (along nextPiece), contexts as
    // countContexts forms them.
    void count(const uint8_t* data, const Segment* group, SparseCounts& out);

private:
    std::vector<uint32_t> dense_;
    std::vector<uint16_t> touched_;
};

// out = a + b, cell by cell (out must be neither).
void addSparseCounts(const SparseCounts& a, const SparseCounts& b, SparseCounts& out);
