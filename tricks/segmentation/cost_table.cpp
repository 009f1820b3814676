// Building the segmentation cost table in double precision, in a fixed order of operations.
#include "tricks/segmentation/cost_table.h"

#include <cmath>

namespace {

// Cells past n that the cut scan and the class histograms may look at: class
// totals exceed the table's length by at most 65,536 / 32 + 1 for the
// shortest tables, and a count cell of n is looked at one place further.
constexpr uint32_t kStepsPadding = 4096;

// The largest slope a step may have; the rounded difference of two
// neighbouring values can come out one higher for some lengths.
constexpr double kMaximumSlope = 255;

}  // namespace

void buildCostTable(CostTable& table, uint32_t length) {
    uint32_t n = length;
    if (n < kCostTableMinimumLength)
        n = kCostTableMinimumLength;
    if (n > kCostTableMaximumLength)
        n = kCostTableMaximumLength;
    table.n = n;

    const double dn = static_cast<double>(n);
    const double dn1 = static_cast<double>(n - 1);
    // K makes the slope at n, v(n) - v(n - 1), about 255.
    table.k = 255.0 / (std::log(dn) * dn - std::log(dn1) * dn1);
    table.unitsPerBit = std::log(2.0) * table.k;
    table.overhead = static_cast<uint32_t>(table.unitsPerBit * 8 * kGroupOverheadBytes);

    table.steps.assign(static_cast<size_t>(n) + 1 + kStepsPadding, 0);
    for (CostKnot& knot : table.knots)
        knot = CostKnot{0, 0};
    uint8_t* steps = table.steps.data();
    double previous = 0;  // v(1)
    uint32_t slope = 1;
    for (uint32_t i = 2; i <= n; ++i) {
        const double x = static_cast<double>(i);
        const double value = std::floor(std::log(x) * (x * table.k) + 0.5);
        double d = value - previous;
        if (d > kMaximumSlope)
            d = kMaximumSlope;
        if (d > static_cast<double>(slope)) {
            slope = static_cast<uint32_t>(d);
            // Values reach about 1.3e10 for the longest tables: bases are
            // kept modulo 2^32 like every other cost.
            table.knots[slope] = CostKnot{static_cast<uint32_t>(static_cast<uint64_t>(previous)), i - 1};
        }
        steps[i] = static_cast<uint8_t>(slope);
        previous = value;
    }
    for (size_t i = static_cast<size_t>(n) + 1; i < table.steps.size(); ++i)
        steps[i] = steps[n];

    // Slopes only grow along x, so the knots in order of slope are also in
    // order of position; between two knots the steps keep the lower slope.
    uint32_t sum = 0;
    uint32_t previousStart = 1;  // steps[0] = steps[1] = 0
    uint32_t previousSlope = 0;
    for (uint32_t t = 1; t < 256; ++t) {
        if (table.knots[t].start == 0)
            continue;  // this slope never occurs
        sum += (table.knots[t].start - previousStart) * previousSlope;
        table.stepSumAtKnot[t] = sum;
        previousStart = table.knots[t].start;
        previousSlope = t;
    }
}
