// Counting groups into sparse count lists and adding two lists.
#include "tricks/segmentation/sparse_counts.h"

#include <algorithm>

#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/segment.h"

namespace {

// With more nonzero cells than this, reading the whole dense table in order is
// cheaper than sorting the list of touched cells.
constexpr size_t kSortedTouchLimit = 8192;

}  // namespace

// The dense table starts at zero and count() leaves it at zero again, since both ways of reading
// it out clear each cell they copy. Counting the next group relies on that.
SparseCounter::SparseCounter() : dense_(kCountCells, 0) {}

void SparseCounter::count(const uint8_t* data, const Segment* group, SparseCounts& out) {
    touched_.clear();
    uint32_t* dense = dense_.data();
    for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece) {
        // The context is set anew at each piece from its place in the data, not carried over from
        // the previous piece of the group.
        uint32_t context = contextBefore(data, piece->start);
        const uint8_t* bytes = data + piece->start;
        for (uint32_t i = 0; i < piece->length; ++i) {
            const uint32_t ch = bytes[i];
            const uint32_t cell = (context << 8) | ch;
            // A cell is listed only as it leaves 0, so it is listed once however often it recurs.
            if (dense[cell]++ == 0)
                touched_.push_back(static_cast<uint16_t>(cell));
            context = nextContext(context, ch);
        }
    }
    out.cells.clear();
    out.counts.clear();
    out.cells.reserve(touched_.size());
    out.counts.reserve(touched_.size());
    if (touched_.size() <= kSortedTouchLimit) {
        std::sort(touched_.begin(), touched_.end());
        for (const uint16_t cell : touched_) {
            out.cells.push_back(cell);
            out.counts.push_back(dense[cell]);
            dense[cell] = 0;
        }
    } else {
        // Reading in cell order gives the ascending list without a sort.
        for (uint32_t cell = 0; cell < kCountCells; ++cell) {
            if (dense[cell] != 0) {
                out.cells.push_back(static_cast<uint16_t>(cell));
                out.counts.push_back(dense[cell]);
                dense[cell] = 0;
            }
        }
    }
}

// Merges two ascending lists in one pass: cells 3 and 7 with cells 7 and 9 give 3, 7 and 9, the
// counts at 7 summed. The output is cleared first, so an input passed as `out` would lose its
// cells.
void addSparseCounts(const SparseCounts& a, const SparseCounts& b, SparseCounts& out) {
    out.cells.clear();
    out.counts.clear();
    out.cells.reserve(a.size() + b.size());
    out.counts.reserve(a.size() + b.size());
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        // Testing j first keeps b from being read past its end; the next branch guards a likewise.
        if (j == b.size() || (i < a.size() && a.cells[i] < b.cells[j])) {
            out.cells.push_back(a.cells[i]);
            out.counts.push_back(a.counts[i++]);
        } else if (i == a.size() || b.cells[j] < a.cells[i]) {
            out.cells.push_back(b.cells[j]);
            out.counts.push_back(b.counts[j++]);
        } else {
            out.cells.push_back(a.cells[i]);
            out.counts.push_back(a.counts[i++] + b.counts[j++]);
        }
    }
}
