// Grouping: each group in turn, cheapest first, absorbs the groups whose
// statistics it can share more cheaply than both can be coded apart.
#include "tricks/segmentation/segment_grouping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/pair_memo.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_split.h"

namespace {

// Groups larger than this show a progress mark after their merge passes.
constexpr uint32_t kMarkedGroupLength = 0x190000;  // 1,638,400

// Two groups whose estimated bits per byte differ by more than this are not tried together.
constexpr double kLargestBitsPerByteGap = 1.1;

uint32_t keyOf(const Segment* segment, SegmentKey key) {
    return key == SegmentKey::cost ? segment->cost : segment->start;
}

// Puts `piece` into the piece chain of `group` in order of position, joining
// it with the pieces it touches. The group's own record always holds the
// group's lowest piece.
void insertPiece(Segment* group, Segment* piece) {
    if (piece->start < group->start) {
        if (piece->start + piece->length == group->start) {
            group->start = piece->start;
            group->length += piece->length;
            delete piece;
        } else {
            piece->nextPiece = group->nextPiece;
            group->nextPiece = piece;
            std::swap(group->start, piece->start);
            std::swap(group->length, piece->length);
        }
        return;
    }
    Segment* before = group;  // the last piece that starts before `piece`
    while (before->nextPiece != nullptr && before->nextPiece->start < piece->start)
        before = before->nextPiece;
    Segment* after = before->nextPiece;
    if (before->start + before->length == piece->start) {
        before->length += piece->length;
        delete piece;
        if (after != nullptr && after->start == before->start + before->length) {
            before->length += after->length;
            before->nextPiece = after->nextPiece;
            delete after;
        }
    } else if (after != nullptr && after->start == piece->start + piece->length) {
        after->start = piece->start;
        after->length += piece->length;
        delete piece;
    } else {
        piece->nextPiece = after;
        before->nextPiece = piece;
    }
}

// Moves every piece of group `source` into group `target`.
void takeGroup(Segment* target, Segment* source) {
    for (Segment* piece = source; piece != nullptr;) {
        Segment* following = piece->nextPiece;
        target->groupLength += piece->length;
        piece->nextPiece = nullptr;
        insertPiece(target, piece);
        piece = following;
    }
}

double bitsPerByte(const Segment* group, double unitsPerBit) {
    return static_cast<double>(group->dataCost) / (static_cast<double>(group->groupLength) * unitsPerBit);
}

}  // namespace

void sortSegments(std::vector<Segment*>& slots, SegmentKey key) {
    std::stable_sort(slots.begin(), slots.end(), [key](const Segment* a, const Segment* b) {
        if (a == nullptr || b == nullptr)
            return a != nullptr && b == nullptr;
        return keyOf(a, key) < keyOf(b, key);
    });
}

bool mergeInto(SegmentSearch& search, Segment* target, std::vector<Segment*>& slots, PairMemo& memo, int shift) {
    // merged: the target's statistics with its current pieces (once counted);
    // trial: merged plus the candidate's.
    CountTable* merged = newCountTable();
    CountTable* trial = newCountTable();
    CountRow classes;
    bool counted = false;
    bool mergedAny = false;
    const double unitsPerBit = search.costs.unitsPerBit;
    bool mergedInPass;
    do {
        mergedInPass = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            Segment* candidate = slots[i];
            if (candidate == nullptr || candidate == target)
                continue;
            if (target->groupLength >= kLargestTestedGroup && candidate->groupLength >= kLargestTestedGroup) {
                // Full chunks go together at once: no cost test, cost unchanged.
                takeGroup(target, candidate);
                slots[i] = nullptr;
                mergedInPass = true;
                continue;
            }
            if (static_cast<uint64_t>(target->groupLength) + candidate->groupLength > kLargestTestedGroup)
                continue;
            // The slots are in ascending order of cost: only groups no dearer
            // than the target are tried.
            if (target->cost < candidate->cost)
                break;
            if (std::fabs(bitsPerByte(target, unitsPerBit) - bitsPerByte(candidate, unitsPerBit)) > kLargestBitsPerByteGap)
                continue;
            if (memo.testAndSet(target->index, candidate->index, target->cost + candidate->cost))
                continue;
            if (!counted) {
                countContexts(search.data, target, merged);
                counted = true;
            }
            std::memcpy(trial, merged, sizeof(CountTable));
            countContexts(search.data, candidate, trial);
            const GroupCost together = groupCost(search.costs, trial, classes);
            const uint32_t smaller = std::min(target->cost, candidate->cost);
            if (together.cost >= target->cost + candidate->cost + ((2 * smaller) >> shift))
                continue;
            target->cost = together.cost;
            target->dataCost = together.dataCost;
            std::swap(merged, trial);
            takeGroup(target, candidate);
            slots[i] = nullptr;
            mergedInPass = true;
        }
        mergedAny = mergedAny || mergedInPass;
    } while (mergedInPass);
    if (target->groupLength > kMarkedGroupLength)
        putProgressMark(search);
    deleteCountTable(merged);
    deleteCountTable(trial);
    return mergedAny;
}

Segment* findGroups(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks) {
    SegmentSearch search;
    search.data = data;
    search.length = length;
    search.marks = marks;
    buildCostTable(search.costs, length);

    // Chunks of at most the longest analysed length, each split on its own.
    // The list runs from the last chunk's first piece through its pieces, then
    // through the previous chunk's pieces, and so on.
    Segment* list = nullptr;
    for (uint64_t start = 0; start < length; start += kCostTableMaximumLength) {
        Segment* chunk = new Segment;
        chunk->start = static_cast<uint32_t>(start);
        chunk->length = chunk->groupLength = static_cast<uint32_t>(std::min<uint64_t>(kCostTableMaximumLength, length - start));
        chunk->next = list;
        ++search.segmentCount;
        splitSegment(search, chunk, shift);
        list = chunk;
    }

    std::vector<Segment*> slots;
    int32_t index = 0;
    for (Segment* piece = list; piece != nullptr; piece = piece->next) {
        piece->index = index++;
        slots.push_back(piece);
    }
    slots.push_back(nullptr);  // the end slot stays empty

    PairMemo memo;
    sortSegments(slots, SegmentKey::cost);
    for (size_t k = 0; slots[k] != nullptr;) {
        if (mergeInto(search, slots[k], slots, memo, shift)) {
            sortSegments(slots, SegmentKey::cost);
            k = 0;
        } else {
            ++k;
        }
    }

    sortSegments(slots, SegmentKey::start);
    Segment* first = slots[0];
    for (size_t k = 0; slots[k] != nullptr; ++k)
        slots[k]->next = slots[k + 1];
    return first;
}
