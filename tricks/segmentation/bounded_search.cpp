// The bounded search's cut on a grid of positions and its entry point.
#include "tricks/segmentation/bounded_search.h"

#include <cstdint>

#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segment_split.h"

namespace {

// Adds the piece's bytes from..end - 1 to `table`.
void countRange(const uint8_t* data, const Segment* piece, uint32_t from, uint32_t end, CountTable* table) {
    // Adjoining ranges add up to one pass over the piece only if this context equals the one
    // nextContext would have carried across the boundary.
    uint32_t context = contextBefore(data, piece->start + from);
    for (uint32_t i = piece->start + from; i < piece->start + end; ++i) {
        const uint32_t ch = data[i];
        ++table->rows[context].count[ch];
        context = nextContext(context, ch);
    }
}

}  // namespace

// Prices the grid in one forward pass over the piece, with a single prefix table that grows from
// point to point, then recounts a shorter prefix for the full scan around the winner.
CutChoice gridCut(const SegmentSearch& search, CutScan& scan, const Segment* piece, const CountTable* whole,
                  const CountRow& wholeClasses, uint32_t wholeCost) {
    if (piece->length < kShortestCutPiece)
        return CutChoice{};
    scan.beginPiece(piece, whole, wholeClasses, wholeCost);
    // Unsigned: the early return above must keep out lengths below 91, or this wraps to a huge
    // step count.
    const uint32_t endStep = piece->length - 91;  // steps 1 .. endStep - 1 keep 92 bytes or more
    const uint32_t points = search.gridPoints < 2 ? 2 : search.gridPoints;
    // At least 1, since a zero step would never end the loop below. A piece of 2,097,152 bytes
    // with 64 points has endStep 2,097,061 and a grid of 32,766.
    const uint32_t grid = (endStep - 1) / points < 1 ? 1 : (endStep - 1) / points;
    CountTable* prefix = newCountTable();
    uint32_t moved = 0;
    uint32_t bestValue = UINT32_MAX;
    uint32_t bestStep = 1;
    for (uint32_t step = grid; step < endStep; step += grid) {
        // Only the bytes since the last point are added, so prefix holds exactly the first `step`
        // bytes when it is priced.
        countRange(search.data, piece, moved, step, prefix);
        moved = step;
        const uint32_t value = scan.costAfter(prefix);
        // The strict comparison keeps the earliest of equally cheap points.
        if (value < bestValue) {
            bestValue = value;
            bestStep = step;
        }
    }
    // Every position within one grid step of the best grid point, scanned in full.
    const uint32_t firstStep = bestStep > grid ? bestStep - grid + 1 : 1;
    // The prefix has run on to the last grid point and countRange can only add, so it is rebuilt
    // from empty. With grid 100 and bestStep 300, firstStep is 201 and the prefix gets 200 bytes.
    clearCountTable(prefix);
    countRange(search.data, piece, 0, firstStep - 1, prefix);
    const CutChoice choice = scan.cheapestCutBetween(prefix, firstStep, bestStep + grid);
    deleteCountTable(prefix);
    return choice;
}

Segment* findGroupsBounded(const uint8_t* data, uint32_t length, int shift, const BoundedSearchLimits& limits,
                           const ProgressMarkSink& marks, WorkerPool* pool) {
    SegmentSearch search;
    startSearch(search, data, length, marks);
    search.pool = pool;
    // The limits reach the split and the grouping only through `search`, so they must be set
    // before either runs.
    search.gridPoints = limits.gridPoints;
    search.shortestGridPiece = limits.shortestGridPiece;
    search.mostPricesPerPass = limits.mostPricesPerPass;
    std::vector<Segment*> slots = splitIntoPieces(search, shift);
    gatherGroups(search, slots, shift);
    return chainGroupsByStart(slots);
}
