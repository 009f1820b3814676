// Segmentation search over more than one chunk of 52,428,800 bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"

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
