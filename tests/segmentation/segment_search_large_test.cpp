// Segmentation search over more than one chunk of 52,428,800 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/worker_pool.h"
#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segment_search.h"

TEST(SegmentSearchLarge, TwoFullChunksGoTogetherWithoutACostTest) {
    // Two full chunks of zeros (never cut) and 1,000 bytes of text behind them.
    const uint32_t chunk = 0x3200000;
    Bytes data(2 * static_cast<size_t>(chunk), 0);
    const Bytes tail = wordText(1000, 9);
    data.insert(data.end(), tail.begin(), tail.end());
    Segment* groups = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, nullptr);
    const std::vector<PieceList> described = describeGroups(groups);
    releaseGroups(groups);
    // The chunks touch, so their pieces become one; the short chunk cannot
    // join a group of that size.
    const std::vector<PieceList> expected = {{{0, 2 * chunk}}, {{2 * chunk, 1000}}};
    EXPECT_EQ(described, expected);
}

TEST(SegmentSearchLarge, MixedChunksCoverTheDataExactlyOnce) {
    // A chunk border inside a stretch of text: the text is split by the
    // chunking, and its two parts are gathered into one group again.
    const uint32_t chunk = 0x3200000;
    Bytes data = smoothSignal(chunk - 200000, 1);
    const Bytes text = wordText(400000, 2);
    const Bytes noise = randomBytes(300000, 3);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), noise.begin(), noise.end());
    Segment* groups = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, nullptr);
    const std::vector<PieceList> described = describeGroups(groups);
    releaseGroups(groups);
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (const PieceList& group : described)
        pieces.insert(pieces.end(), group.begin(), group.end());
    std::sort(pieces.begin(), pieces.end());
    uint64_t end = 0;
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.first, end);
        end += piece.second;
    }
    EXPECT_EQ(end, data.size());
    // The signal, the text and the noise end up in different groups; text
    // pieces cut at the chunk border are joined again when they meet in a group.
    EXPECT_GE(described.size(), 3u);
    for (const auto& piece : pieces)
        EXPECT_NE(piece.first, chunk) << "the pieces at the chunk border were not joined";
}

namespace {

// Every piece after the cuts, in list order, with its costs; and the count of
// records the search ends with.
struct PiecesSeen {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, int32_t>> pieces;
    uint32_t records = 0;
    bool operator==(const PiecesSeen& other) const { return pieces == other.pieces && records == other.records; }
};

PiecesSeen piecesOf(const Bytes& data, WorkerPool* pool, uint32_t pieceLimit) {
    SegmentSearch search;
    startSearch(search, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    search.pool = pool;
    search.pieceLimit = pieceLimit;
    std::vector<Segment*> slots = splitIntoPieces(search, 7);
    PiecesSeen seen;
    for (const Segment* piece : slots) {
        if (piece != nullptr)
            seen.pieces.emplace_back(piece->start, piece->length, piece->cost, piece->dataCost, piece->index);
    }
    seen.records = search.segmentCount;
    releaseGroups(chainGroupsByStart(slots));
    return seen;
}

}  // namespace

TEST(SegmentSearchLarge, ChunksSplitOnWorkersAsInTurn) {
    // Two chunks of mixed kinds, split at the same time on the workers: the
    // same pieces, costs and list order as one after the other; and with a
    // limit on the pieces that the cuts reach, the limit stops the same cuts
    // as in turn (the workers' result is dropped and the chunks split again).
    const Bytes data = joinBytes({wordText(20000000, 1), smoothSignal(33000000, 2), randomBytes(1000000, 3),
                                  wordText(1000000, 4), smoothSignal(500000, 5), wordText(500000, 6)});
    WorkerPool pool(4);
    const PiecesSeen inTurn = piecesOf(data, nullptr, kMaximumPieces);
    EXPECT_GT(inTurn.pieces.size(), 5u) << "the chunks were hardly cut";
    EXPECT_TRUE(piecesOf(data, &pool, kMaximumPieces) == inTurn);
    const uint32_t limit = static_cast<uint32_t>(inTurn.pieces.size()) - 2;
    const PiecesSeen limited = piecesOf(data, nullptr, limit);
    EXPECT_LT(limited.pieces.size(), inTurn.pieces.size()) << "the limit stopped no cut";
    EXPECT_TRUE(piecesOf(data, &pool, limit) == limited);
}
