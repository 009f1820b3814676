// Chunks, the sort of the group slots and the final chain of groups, shared by both groupings.
#include "tricks/segmentation/search_stages.h"

#include <algorithm>

#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_split.h"

namespace {

uint32_t keyOf(const Segment* segment, SegmentKey key) {
    return key == SegmentKey::cost ? segment->cost : segment->start;
}

}  // namespace

void sortSegments(std::vector<Segment*>& slots, SegmentKey key) {
    std::stable_sort(slots.begin(), slots.end(), [key](const Segment* a, const Segment* b) {
        if (a == nullptr || b == nullptr)
            return a != nullptr && b == nullptr;
        return keyOf(a, key) < keyOf(b, key);
    });
}

void startSearch(SegmentSearch& search, const uint8_t* data, uint32_t length, const ProgressMarkSink& marks) {
    search.data = data;
    search.length = length;
    search.marks = marks;
    search.segmentCount = 0;
    buildCostTable(search.costs, length);
}

std::vector<Segment*> splitIntoPieces(SegmentSearch& search, int shift) {
    // Each chunk is split on its own; the list runs from the last chunk's
    // first piece through its pieces, then through the previous chunk's.
    Segment* list = nullptr;
    for (uint64_t start = 0; start < search.length; start += kCostTableMaximumLength) {
        Segment* chunk = new Segment;
        chunk->start = static_cast<uint32_t>(start);
        chunk->length = chunk->groupLength =
            static_cast<uint32_t>(std::min<uint64_t>(kCostTableMaximumLength, search.length - start));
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
    return slots;
}

Segment* chainGroupsByStart(std::vector<Segment*>& slots) {
    sortSegments(slots, SegmentKey::start);
    Segment* first = slots[0];
    for (size_t k = 0; slots[k] != nullptr; ++k)
        slots[k]->next = slots[k + 1];
    return first;
}
