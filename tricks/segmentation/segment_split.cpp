// Cutting pieces: a scan that moves one byte at a time from the remainder's
// statistics to the prefix's and keeps the cheapest cut, applied recursively.
#include "tricks/segmentation/segment_split.h"

#include <cassert>
#include <vector>

#include "tricks/segmentation/bounded_search.h"
#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/cut_scan.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_search.h"

namespace {

// Pieces longer than this show a progress mark when they are analysed.
constexpr uint32_t kMarkedPieceLength = 0x320000;  // 3,276,800

// The tables of one split: the whole piece's counts and class histogram
// (from its cost), and the cut scan's own.
struct SplitTables {
    CountTable* whole;
    CountRow wholeClasses;
    CutScan scan;
    explicit SplitTables(const SegmentSearch& search) : whole(newCountTable()), wholeClasses{}, scan(search) {}
    ~SplitTables() { deleteCountTable(whole); }
};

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
Segment* cutPiece(const SegmentSearch& search, PieceCount& count, SplitTables& tables, SplitFrame& frame) {
    Segment* piece = frame.piece;
    assert(piece->nextPiece == nullptr);
    if (piece->length > kMarkedPieceLength)
        putProgressMark(search);
    clearCountTable(tables.whole);
    tables.scan.countPiece(piece, tables.whole);
    const GroupCost whole = groupCost(search.costs, tables.whole, tables.wholeClasses);
    piece->cost = whole.cost;
    piece->dataCost = whole.dataCost;
    frame.wholeCost = whole.cost;
    frame.wholeDataCost = whole.dataCost;
    // Statistics that cost little next to their own description: nothing to gain.
    if (whole.dataCost < (whole.cost / 5) * 3)
        return nullptr;
    // No more pieces than the pair memo can name; the piece stays whole as
    // when no cut pays, with the whole piece's cost.
    if (count.existing >= count.limit)
        return nullptr;
    const bool onGrid = search.gridPoints != 0 && piece->length >= search.shortestGridPiece;
    const CutChoice choice = onGrid ? gridCut(search, tables.scan, piece, tables.whole, tables.wholeClasses, whole.cost)
                                    : tables.scan.cheapestCut(piece, tables.whole, tables.wholeClasses, whole.cost);
    if (choice.cut == 0)
        return nullptr;
    const uint32_t cut = choice.cut;
    piece->cost = choice.remainderCost;

    Segment* second = new Segment;
    second->start = piece->start + cut;
    second->length = second->groupLength = piece->length - cut;
    second->next = piece->next;
    piece->length = piece->groupLength = cut;
    piece->next = second;
    ++count.existing;
    ++count.cutsMade;
    return second;
}

// After both halves are split: the piece absorbs the one now following it
// unless the cut saves more than the charge for it.
void undoCutThatDoesNotPay(PieceCount& count, const SplitFrame& frame, int shift) {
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
        --count.existing;
    }
}

}  // namespace

void splitSegment(SegmentSearch& search, Segment* piece, int shift) {
    PieceCount count;
    count.existing = search.segmentCount;
    count.limit = search.pieceLimit;
    splitSegmentCounted(search, piece, shift, count);
    search.segmentCount = count.existing;
}

void splitSegmentCounted(const SegmentSearch& search, Segment* piece, int shift, PieceCount& count) {
    SplitTables tables(search);
    // The recursion runs on a heap stack, in its order: the cut of a piece,
    // then all of its second half, then all of its first half, then the
    // merge-back test of the piece.
    std::vector<SplitFrame> stack;
    stack.push_back(SplitFrame{piece, 0, 0, false});
    while (!stack.empty()) {
        SplitFrame frame = stack.back();
        stack.pop_back();
        if (frame.cutMade) {
            undoCutThatDoesNotPay(count, frame, shift);
            continue;
        }
        Segment* second = cutPiece(search, count, tables, frame);
        if (second == nullptr)
            continue;
        frame.cutMade = true;
        stack.push_back(frame);
        stack.push_back(SplitFrame{frame.piece, 0, 0, false});
        stack.push_back(SplitFrame{second, 0, 0, false});
    }
}
