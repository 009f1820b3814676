// State of one segmentation search, shared by the splitting and the grouping steps.
#pragma once

#include <cstdint>
#include <functional>

#include "tricks/segmentation/cost_table.h"

struct CountTable;
class WorkerPool;

// The pair memo keys hold 16-bit piece indices, so a search never has more
// pieces than this: a cut that would make one more is not made.
constexpr uint32_t kMaximumPieces = 65536;

// Receives the progress marks of a search: a mark character, then a backspace.
using ProgressMarkSink = std::function<void(char)>;

struct SegmentSearch {
    const uint8_t* data = nullptr;  // the whole data; pieces are offsets into it
    uint32_t length = 0;
    CostTable costs;
    uint32_t segmentCount = 0;      // Segment records that exist
    uint32_t pieceLimit = kMaximumPieces;  // no cut while this many exist
    ProgressMarkSink marks;         // may be empty
    WorkerPool* pool = nullptr;     // workers for the chunks, the scans of long pieces and the grouping's prices; null: this thread alone
    uint32_t shortestScanBlock = 1 << 20;  // with a pool, pieces are scanned in blocks of at least this length
    // A bounded search (gridPoints > 0) prices pieces of at least
    // shortestGridPiece bytes on a grid of cut positions first.
    uint32_t gridPoints = 0;
    uint32_t shortestGridPiece = 0;
    // A bounded search (mostPricesPerPass > 0) ends a merge pass once it has
    // priced this many candidates, so that the grouping's work grows with the
    // number of pieces rather than with its square. A group whose passes
    // have run tries again only the groups changed since, so the candidates
    // a bound left out stay untried until it merges.
    uint32_t mostPricesPerPass = 0;
};

// Shows the next of the four marks "|/-\" followed by a backspace. The mark
// position is kept across searches and entries. Safe to call from several
// threads: each mark is shown with its backspace.
void putProgressMark(const SegmentSearch& search);
