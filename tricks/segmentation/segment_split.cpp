// Cutting pieces: a scan that moves one byte at a time from the remainder's
// statistics to the prefix's and keeps the cheapest cut, applied recursively.
#include "tricks/segmentation/segment_split.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_search.h"

namespace {

// Pieces longer than this show a progress mark when they are analysed.
constexpr uint32_t kMarkedPieceLength = 0x320000;  // 3,276,800

// One count cell of the remainder (everything not yet moved) and of the
// prefix (everything moved) side by side, so that the scan touches one cache
// line for both.
struct ScanCell {
    uint32_t remainder;
    uint32_t prefix;
};
struct ScanRow {
    ScanCell total;
    ScanCell count[256];
};
struct ScanTable {
    ScanRow rows[256];
};

// The tables of one cut search: the whole piece's counts and class histogram
// (from its cost), the scan's cells, and the class histograms of both sides.
struct SplitTables {
    CountTable* whole;
    ScanTable* scan;
    CountRow remainderClasses;
    CountRow prefixClasses;
};

// Scans every cut position of `piece` whose remainder keeps more than 91
// bytes and returns the cheapest (0: none is cheaper than the whole piece).
// The remainder tables hold the whole piece with its totals and classes on
// entry. Marginal costs come from `steps`; every cell is read after its change.
uint32_t findCheapestCut(const SegmentSearch& search, SplitTables& tables, Segment* piece, uint32_t wholeCost) {
    if (piece->length < kShortestCutPiece)
        return 0;
    const uint8_t* steps = search.costs.steps.data();
    ScanTable* scan = tables.scan;
    for (int a = 0; a < 256; ++a) {
        const CountRow& row = tables.whole->rows[a];
        ScanRow& cells = scan->rows[a];
        cells.total = ScanCell{row.total, 0};
        for (int ch = 0; ch < 256; ++ch)
            cells.count[ch] = ScanCell{row.count[ch], 0};
    }
    // Class cell j of the histograms is count[j - 1]; cell 33 (the sum of the
    // high parts) is count[32].
    CountRow& lc = tables.remainderClasses;
    CountRow& rc = tables.prefixClasses;
    std::memset(&rc, 0, sizeof(rc));
    rc.total = 65536;
    rc.count[0] = 65536;  // every count cell of the empty prefix is 0

    uint32_t prefixCost = search.costs.overhead;
    uint32_t remainderCost = wholeCost;
    uint32_t best = wholeCost;
    uint32_t bestRemainderCost = 0;
    uint32_t cut = 0;
    uint32_t context = contextBefore(search.data, piece->start);
    const uint8_t* bytes = search.data + piece->start;
    const uint32_t end = piece->length - 91;
    for (uint32_t i = 1; i < end; ++i) {
        const uint32_t ch = bytes[i - 1];
        ScanRow& row = scan->rows[context];
        ScanCell& cellOf = row.count[ch];

        // The byte leaves the remainder: its count cell c becomes c - 1.
        uint32_t c = cellOf.remainder;
        const uint32_t from = c & 31;
        const uint32_t to = (c - 1) & 31;
        --lc.count[from];
        ++lc.count[to];
        uint32_t deltaA = static_cast<uint32_t>(steps[lc.count[from] + 1]) - steps[lc.count[to]];
        if (from == 0) {
            --lc.count[kClassHighCell - 1];
            --lc.total;
            deltaA += static_cast<uint32_t>(steps[lc.count[kClassHighCell - 1] + 1]) - steps[lc.total + 1];
        }
        const uint32_t remainderTotal = --row.total.remainder;
        const uint32_t remainderCount = --cellOf.remainder;
        deltaA += static_cast<uint32_t>(steps[remainderCount + 1]) - steps[remainderTotal + 1];
        remainderCost += deltaA;

        // The byte joins the prefix: its count cell c becomes c + 1 (from
        // class 31 the next cell is the high-part sum, and the count starts
        // again in class 0).
        c = cellOf.prefix;
        const uint32_t cell = c & 31;
        --rc.count[cell];
        ++rc.count[cell + 1];
        uint32_t deltaB = static_cast<uint32_t>(steps[rc.count[cell] + 1]) - steps[rc.count[cell + 1]];
        if (cell == 31) {
            ++rc.total;
            ++rc.count[0];
            deltaB += static_cast<uint32_t>(steps[rc.total]) - steps[rc.count[0]];
        }
        const uint32_t prefixTotal = ++row.total.prefix;
        const uint32_t prefixCount = ++cellOf.prefix;
        deltaB += static_cast<uint32_t>(steps[prefixTotal]) - steps[prefixCount];
        prefixCost += deltaB;

        if (prefixCost + remainderCost < best) {  // a tie keeps the earlier cut
            best = prefixCost + remainderCost;
            cut = i;
            bestRemainderCost = remainderCost;
        }
        context = nextContext(context, ch);
    }
    if (cut != 0)
        piece->cost = bestRemainderCost;
    return cut;
}

// One frame of the recursion: either the analysis and cut of `piece`, or,
// once both halves are done, the test whether its cut pays.
struct SplitFrame {
    Segment* piece;
    uint32_t wholeCost;      // cost of the piece before it was cut
    uint32_t wholeDataCost;
    bool cutMade;
};

// Analyses `piece` and cuts it once where that is cheapest. Returns the new
// second piece, or nullptr when the piece stays whole.
Segment* cutPiece(SegmentSearch& search, SplitTables& tables, SplitFrame& frame) {
    Segment* piece = frame.piece;
    assert(piece->nextPiece == nullptr);
    if (piece->length > kMarkedPieceLength)
        putProgressMark(search);
    clearCountTable(tables.whole);
    countContexts(search.data, piece, tables.whole);
    const GroupCost whole = groupCost(search.costs, tables.whole, tables.remainderClasses);
    piece->cost = whole.cost;
    piece->dataCost = whole.dataCost;
    frame.wholeCost = whole.cost;
    frame.wholeDataCost = whole.dataCost;
    // Statistics that cost little next to their own description: nothing to gain.
    if (whole.dataCost < (whole.cost / 5) * 3)
        return nullptr;
    // No more pieces than the pair memo can name; the piece stays whole as
    // when no cut pays, with the whole piece's cost.
    if (search.segmentCount >= search.pieceLimit)
        return nullptr;
    const uint32_t cut = findCheapestCut(search, tables, piece, whole.cost);
    if (cut == 0)
        return nullptr;

    Segment* second = new Segment;
    second->start = piece->start + cut;
    second->length = second->groupLength = piece->length - cut;
    second->next = piece->next;
    piece->length = piece->groupLength = cut;
    piece->next = second;
    ++search.segmentCount;
    return second;
}

// After both halves are split: the piece absorbs the one now following it
// unless the cut saves more than the charge for it.
void undoCutThatDoesNotPay(SegmentSearch& search, const SplitFrame& frame, int shift) {
    Segment* piece = frame.piece;
    Segment* following = piece->next;
    const uint32_t smaller = piece->cost < following->cost ? piece->cost : following->cost;
    if (frame.wholeCost < piece->cost + following->cost + ((2 * smaller) >> shift)) {
        piece->next = following->next;
        piece->length += following->length;
        piece->groupLength = piece->length;
        piece->cost = frame.wholeCost;
        piece->dataCost = frame.wholeDataCost;
        delete following;
        --search.segmentCount;
    }
}

}  // namespace

void splitSegment(SegmentSearch& search, Segment* piece, int shift) {
    SplitTables tables{newCountTable(), new ScanTable, {}, {}};
    // The recursion runs on a heap stack, in its order: the cut of a piece,
    // then all of its second half, then all of its first half, then the
    // merge-back test of the piece.
    std::vector<SplitFrame> stack;
    stack.push_back(SplitFrame{piece, 0, 0, false});
    while (!stack.empty()) {
        SplitFrame frame = stack.back();
        stack.pop_back();
        if (frame.cutMade) {
            undoCutThatDoesNotPay(search, frame, shift);
            continue;
        }
        Segment* second = cutPiece(search, tables, frame);
        if (second == nullptr)
            continue;
        frame.cutMade = true;
        stack.push_back(frame);
        stack.push_back(SplitFrame{frame.piece, 0, 0, false});
        stack.push_back(SplitFrame{second, 0, 0, false});
    }
    deleteCountTable(tables.whole);
    delete tables.scan;
}
