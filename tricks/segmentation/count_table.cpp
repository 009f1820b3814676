// Counting the order-1 statistics of a group and pricing them with the cost table.
#include "tricks/segmentation/count_table.h"

#include <cstdlib>
#include <cstring>

#include "base/fatal_error.h"
#include "tricks/segmentation/segment.h"

// Tallies which byte follows which context in a group's pieces, then prices the tallies. Counting
// adds to whatever the table holds, so it must start zeroed, and it leaves the row totals
// untouched. Pricing fills those totals, which the cut scan later reads.
CountTable* newCountTable() {
    void* block = std::calloc(1, sizeof(CountTable));
    if (block == nullptr)
        fatalError<ErrorText::outOfMemory>();
    return static_cast<CountTable*>(block);
}

void clearCountTable(CountTable* table) { std::memset(table, 0, sizeof(CountTable)); }

void deleteCountTable(CountTable* table) { std::free(table); }

uint32_t histogramCost(const CostTable& costs, CountRow& row) {
    uint32_t total = 0;
    uint32_t cells = 0;
    for (const uint32_t c : row.count) {
        if (c != 0) {
            total += c;
            cells += costOf(costs, c);
        }
    }
    row.total = total;
    return costOf(costs, total) - cells;
}

void countContexts(const uint8_t* data, const Segment* group, CountTable* table) {
    for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece) {
        // Restarts from the bytes in front of each piece, since neighbours in the chain need not
        // touch in the data.
        uint32_t context = contextBefore(data, piece->start);
        const uint8_t* bytes = data + piece->start;
        for (uint32_t i = 0; i < piece->length; ++i) {
            const uint32_t ch = bytes[i];
            ++table->rows[context].count[ch];
            context = nextContext(context, ch);
        }
    }
}

GroupCost groupCost(const CostTable& costs, CountTable* table, CountRow& classes) {
    std::memset(classes.count, 0, sizeof(classes.count));
    uint32_t high = 0;
    for (const CountRow& row : table->rows) {
        for (const uint32_t c : row.count) {
            // A count of 70 lands in count[6] and adds 2 to high; unused cells land in count[0].
            ++classes.count[c & 31];  // cell 1 + (c AND 31)
            high += c >> 5;
        }
    }
    // Must precede pricing the classes, so that their total becomes 65,536 + high.
    classes.count[kClassHighCell - 1] = high;

    uint32_t dataCost = 0;
    for (CountRow& row : table->rows)
        dataCost += histogramCost(costs, row);
    const uint32_t cost = histogramCost(costs, classes) + costs.overhead + dataCost;
    return GroupCost{cost, dataCost};
}
