// Order-1 byte statistics of groups of pieces and their estimated cost.
#pragma once

#include <cstdint>

#include "tricks/segmentation/cost_table.h"

struct Segment;

// A histogram: a total cell and 256 count cells. A class histogram uses the
// same shape with cells 1..33 only.
struct CountRow {
    uint32_t total;
    uint32_t count[256];
};

// One row per context value; the context of a byte is formed from the two
// bytes before it.
struct CountTable {
    CountRow rows[256];
};

// Cells of a count table: one per context value and byte value.
constexpr uint32_t kCountCells = 65536;

// Class histogram cells: cell 1 + (c AND 31) counts the count cells by the low
// five bits of their count c; cell 33 sums c >> 5.
constexpr int kClassHighCell = 33;

struct GroupCost {
    uint32_t cost;      // data cost + cost of the statistics + the group overhead
    uint32_t dataCost;  // from the byte statistics alone
};

// The context in front of a piece starting at `start`: the two bytes before it,
// zero before the data's first byte.
inline uint32_t contextBefore(const uint8_t* data, uint32_t start) {
    const uint32_t b1 = start >= 1 ? data[start - 1] : 0;
    const uint32_t b2 = start >= 2 ? data[start - 2] : 0;
    return ((b2 << 5) + b1) & 255;
}
inline uint32_t nextContext(uint32_t context, uint32_t byte) { return ((context << 5) + byte) & 255; }

// A zero-filled table from the heap ("out of memory" when there is none).
CountTable* newCountTable();
void clearCountTable(CountTable* table);
void deleteCountTable(CountTable* table);

// Sets the total cell to the sum of the count cells and returns
// costOf(total) - sum of costOf(c) over the count cells.
uint32_t histogramCost(const CostTable& costs, CountRow& row);

// Adds the bytes of every piece of `group` (along nextPiece) to `table`.
void countContexts(const uint8_t* data, const Segment* group, CountTable* table);

// Cost of the statistics in `table`; fills `classes` and every row's total.
GroupCost groupCost(const CostTable& costs, CountTable* table, CountRow& classes);
