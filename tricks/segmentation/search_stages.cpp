// Chunks, the sort of the group slots and the final chain of groups, shared by both groupings.
#include "tricks/segmentation/search_stages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/job_group.h"
#include "base/worker_pool.h"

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

namespace {

// The chunks of the data, each a record of its own, linked as the list runs:
// each chunk's record is followed by the previous chunk's. Returns them in
// order of position.
std::vector<Segment*> makeChunks(const SegmentSearch& search) {
    std::vector<Segment*> chunks;
    Segment* list = nullptr;
    for (uint64_t start = 0; start < search.length; start += kCostTableMaximumLength) {
        Segment* chunk = new Segment;
        chunk->start = static_cast<uint32_t>(start);
        chunk->length = chunk->groupLength =
            static_cast<uint32_t>(std::min<uint64_t>(kCostTableMaximumLength, search.length - start));
        chunk->next = list;
        chunks.push_back(chunk);
        list = chunk;
    }
    return chunks;
}

// After the split, the pieces of chunk k run from its record up to the
// previous chunk's record, which follows them in the list.
void releaseChunkPieces(const std::vector<Segment*>& chunks) {
    for (size_t k = 0; k < chunks.size(); ++k) {
        const Segment* end = k > 0 ? chunks[k - 1] : nullptr;
        for (Segment* piece = chunks[k]; piece != end;) {
            Segment* following = piece->next;
            delete piece;
            piece = following;
        }
    }
}

// Splits every chunk at the same time on the workers, each counting its own
// records with no limit. The result is the one of splitting them in turn
// whenever the limit cannot have stopped a cut there: at any cut the records
// that exist are at most the chunks plus the cuts made before, so with fewer
// chunks and cuts in all than the limit, no cut was refused and every chunk
// was split as it is alone. Returns false (and releases the pieces) otherwise.
bool splitChunksAtOnce(SegmentSearch& search, const std::vector<Segment*>& chunks, int shift) {
    std::vector<PieceCount> counts(chunks.size());
    for (PieceCount& count : counts)
        count.limit = UINT32_MAX;
    {
        JobGroup group(search.pool, JobGroup::Level::inner, JobGroup::Waiter::helps);
        for (size_t k = 1; k < chunks.size(); ++k) {
            group.submit([&search, &chunks, &counts, k, shift](const std::atomic<bool>&) {
                splitSegmentCounted(search, chunks[k], shift, counts[k]);
            });
        }
        splitSegmentCounted(search, chunks[0], shift, counts[0]);
        group.wait();
    }
    uint64_t records = chunks.size();
    uint64_t cuts = 0;
    for (const PieceCount& count : counts) {
        records += count.existing;
        cuts += count.cutsMade;
    }
    if (chunks.size() + cuts >= search.pieceLimit) {
        releaseChunkPieces(chunks);
        return false;
    }
    search.segmentCount += static_cast<uint32_t>(records);
    return true;
}

}  // namespace

std::vector<Segment*> splitIntoPieces(SegmentSearch& search, int shift) {
    // Each chunk is split on its own; the list runs from the last chunk's
    // first piece through its pieces, then through the previous chunk's.
    std::vector<Segment*> chunks = makeChunks(search);
    bool split = false;
    if (search.pool != nullptr && !search.pool->isSerial() && chunks.size() > 1) {
        split = splitChunksAtOnce(search, chunks, shift);
        if (!split)
            chunks = makeChunks(search);  // again in turn, where the limit decides as it does there
    }
    if (!split) {
        for (Segment* chunk : chunks) {
            ++search.segmentCount;
            splitSegment(search, chunk, shift);
        }
    }
    std::vector<Segment*> slots;
    int32_t index = 0;
    for (Segment* piece = chunks.back(); piece != nullptr; piece = piece->next) {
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
