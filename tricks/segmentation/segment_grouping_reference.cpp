// Grouping by the plain loops: every trial counts both groups into a full table and prices all of it.
#include "tricks/segmentation/segment_grouping_reference.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/group_pieces.h"
#include "tricks/segmentation/pair_memo.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment.h"

// Grows groups greedily by exhaustive pricing. A target, starting with the cheapest slot, is tried
// against the other groups in passes over the slots until a pass merges nothing; each merge moves
// the candidate's pieces to the target and empties its slot. The driver then sorts again and
// restarts from the first slot, ending once no target merges. One pair memo lives through the
// whole loop, so a restart skips pairs already tried at the same cost sum.
bool mergeIntoStraightforward(SegmentSearch& search, Segment* target, std::vector<Segment*>& slots, PairMemo& memo,
                              int shift) {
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
                // The count table is left as it is: the target already has the largest tested
                // length, so a candidate of one byte or more fails the length test below and is
                // never priced.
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
            if (bitsPerByteApart(target, candidate, unitsPerBit))
                continue;
            if (memo.testAndSet(target->index, candidate->index, target->cost + candidate->cost))
                continue;
            // Counting waits until a candidate passes every filter; after that, the swap below
            // keeps the table current.
            if (!counted) {
                countContexts(search.data, target, merged);
                counted = true;
            }
            // Counting adds to the table, so the trial works on a copy and a refused candidate
            // leaves the target's counts intact.
            std::memcpy(trial, merged, sizeof(CountTable));
            countContexts(search.data, candidate, trial);
            const GroupCost together = groupCost(search.costs, trial, classes);
            const uint32_t smaller = std::min(target->cost, candidate->cost);
            // With costs 1000 and 600 and shift 3 the charge is 1200 >> 3 = 150: a joint cost of
            // 1749 merges, 1750 does not.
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

void gatherGroupsStraightforward(SegmentSearch& search, std::vector<Segment*>& slots, int shift) {
    PairMemo memo;
    sortSegments(slots, SegmentKey::cost);
    // Needs the empty end slot, which sorting keeps behind all groups.
    for (size_t k = 0; slots[k] != nullptr;) {
        if (mergeIntoStraightforward(search, slots[k], slots, memo, shift)) {
            sortSegments(slots, SegmentKey::cost);
            k = 0;
        } else {
            ++k;
        }
    }
}

Segment* findGroupsStraightforward(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks) {
    SegmentSearch search;
    startSearch(search, data, length, marks);
    std::vector<Segment*> slots = splitIntoPieces(search, shift);
    gatherGroupsStraightforward(search, slots, shift);
    return chainGroupsByStart(slots);
}
