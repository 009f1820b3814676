// The segmentation cost model's table: a piecewise-linear estimate of x·ln x in integer cost units.
#pragma once

#include <cstdint>
#include <vector>

// Inputs shorter than this get the table of this length, so that short data
// are judged on the same scale.
constexpr uint32_t kCostTableMinimumLength = 0x10800;    // 67,584
// Longest chunk the search analyses at once; also the table's upper bound.
constexpr uint32_t kCostTableMaximumLength = 0x3200000;  // 52,428,800
// Every group is charged for this many bytes of output.
constexpr uint32_t kGroupOverheadBytes = 91;

// One knot of the piecewise-linear cost function: where the piece of slope t
// begins, costOf(start) = base.
struct CostKnot {
    uint32_t base;
    uint32_t start;
};

// Built once per search from the data length. All costs are unsigned 32-bit
// with wrap-around: only sums and differences are ever compared.
struct CostTable {
    uint32_t n = 0;             // the length the table was built for (clamped data length)
    double k = 0;               // scale: K·n·ln n cost units for n bytes
    double unitsPerBit = 0;     // cost units per bit of estimated output
    uint32_t overhead = 0;      // charge per group: the cost of 91 bytes
    // steps[x]: the slope (1..255; 0 for x < 2) at x, the marginal cost of the
    // x-th occurrence. Padded beyond n with steps[n], because the cut scan
    // looks one cell past counts of up to n and class totals slightly above n.
    std::vector<uint8_t> steps;
    CostKnot knots[256] = {};   // per slope value that occurs; knots[0] = (0, 0)
    // Per slope value t that occurs: steps[1] + ... + steps[knots[t].start],
    // modulo 2^32, so that the sum of the steps up to any x is one product away.
    uint32_t stepSumAtKnot[256] = {};
};

// Builds the table for data of `length` bytes (any length; clamped inside).
void buildCostTable(CostTable& table, uint32_t length);

// steps[1] + ... + steps[x], modulo 2^32: what the cut scan's marginal costs
// add up to for a count that grows from 0 to x.
inline uint32_t stepSum(const CostTable& table, uint32_t x) {
    const uint32_t t = table.steps[x <= table.n ? x : table.n];
    return table.stepSumAtKnot[t] + (x - table.knots[t].start) * t;
}

// ≈ K·x·ln x in cost units; the last piece of the function continues beyond n.
inline uint32_t costOf(const CostTable& table, uint32_t x) {
    const uint32_t t = table.steps[x <= table.n ? x : table.n];
    const CostKnot& knot = table.knots[t];
    return knot.base + (x - knot.start) * t;
}
