// Segmentation search: the cost table, cutting and grouping on data of known structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segment_search.h"
#include "tricks/segmentation/segment_split.h"

namespace {

// Checks the segmentation from its arithmetic up to its final groups: cost table and histogram
// cost by number, splitSegment under a piece limit, findGroups on synthetic data with known
// borders, and the sort of segment pointers. groupsOf turns the linked result into plain (start,
// length) lists and releases the chain before a check can fail. expectExactCover and expectWhole
// then test those lists. Borders are mostly checked with a tolerance, while one mix is pinned to
// the byte.
std::vector<PieceList> groupsOf(const Bytes& data, int shift = 7) {
    Segment* groups = findGroups(data.data(), static_cast<uint32_t>(data.size()), shift, nullptr);
    std::vector<PieceList> described = describeGroups(groups);
    releaseGroups(groups);
    return described;
}

// Every byte of the data lies in exactly one piece; pieces of a group are in
// ascending order, never touching; groups are in order of their first piece.
void expectExactCover(const std::vector<PieceList>& groups, size_t length) {
    std::vector<int> covered(length, 0);
    uint32_t previousFirst = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        ASSERT_FALSE(groups[g].empty());
        if (g > 0) {
            EXPECT_LT(previousFirst, groups[g][0].first);
        }
        previousFirst = groups[g][0].first;
        for (size_t p = 0; p < groups[g].size(); ++p) {
            const auto [start, pieceLength] = groups[g][p];
            ASSERT_GT(pieceLength, 0u);
            // The sum is formed in size_t so that it cannot wrap at 32 bits, and it has to hold
            // before the loop below indexes covered.
            ASSERT_LE(static_cast<size_t>(start) + pieceLength, length);
            if (p > 0) {
                // The comparison is strict because neighbours with no gap between them should have
                // been merged into one piece.
                EXPECT_LT(groups[g][p - 1].first + groups[g][p - 1].second, start) << "pieces touch or overlap";
            }
            for (uint32_t i = start; i < start + pieceLength; ++i)
                ++covered[i];
        }
    }
    // A count of 0 is a gap and 2 an overlap, also between pieces of different groups.
    for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(covered[i], 1) << "at byte " << i;
}

void expectWhole(const Bytes& data) {
    const std::vector<PieceList> groups = groupsOf(data);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[0][0], std::make_pair(0u, static_cast<uint32_t>(data.size())));
}

}  // namespace

TEST(CostTable, ShortDataShareTheTableOf67584Bytes) {
    for (const uint32_t length : {1u, 93u, 5000u, 67584u}) {
        CostTable table;
        buildCostTable(table, length);
        EXPECT_EQ(table.n, 67584u);
        EXPECT_NEAR(table.k, 21.04, 0.005) << length;
        EXPECT_NEAR(table.unitsPerBit, 14.58, 0.005) << length;
        EXPECT_EQ(table.overhead, 10615u) << length;
        // The values follow x * log2(x) * unitsPerBit: for 10 that is 10 * 3.32 * 14.58, about
        // 484. Both 0 and 1 cost nothing. unitsPerBit itself is k times ln 2, 21.04 * 0.693.
        const struct {
            uint32_t x, cost;
        } cases[] = {{0, 0}, {1, 0}, {2, 29}, {3, 69}, {10, 484}, {100, 9689}, {1000, 145330}};
        for (const auto& c : cases)
            EXPECT_EQ(costOf(table, c.x), c.cost) << "costOf(" << c.x << ")";
    }
}

TEST(CostTable, SlopeNeverExceeds255) {
    // For these lengths the rounded difference of the last two values is 256.
    for (const uint32_t length : {6796450u, 20591525u}) {
        CostTable table;
        buildCostTable(table, length);
        EXPECT_EQ(table.n, length);
        EXPECT_EQ(*std::max_element(table.steps.begin(), table.steps.end()), 255) << length;
        EXPECT_EQ(table.steps[length], 255) << length;
        EXPECT_GT(table.knots[255].start, 0u) << length;
    }
}

TEST(CostTable, LongDataUseTheLongestTable) {
    CostTable table;
    buildCostTable(table, 0x7FF00000);
    EXPECT_EQ(table.n, 0x3200000u);
    // Beyond n the last piece continues with the last slope.
    const uint32_t n = table.n;
    // Unsigned subtraction gives the right difference even after the values have wrapped, as long
    // as the true difference fits 32 bits; here it is at most 64 * 255.
    EXPECT_EQ(costOf(table, n + 64) - costOf(table, n), 64u * table.steps[n]);
    // Differences stay meaningful although the values themselves wrap at 32 bits.
    EXPECT_EQ(costOf(table, n) - costOf(table, n - 1), static_cast<uint32_t>(table.steps[n]));
}

TEST(CountTable, HistogramCostOfOneValueIsZeroAndOfTwoHalvesIsTheirMixing) {
    CostTable table;
    buildCostTable(table, 1000);
    CountRow row{};
    row.count[7] = 500;
    // histogramCost also writes row.total, recomputed from the counts on each call: 500 here and
    // 1000 below, not 1500.
    EXPECT_EQ(histogramCost(table, row), 0u);
    EXPECT_EQ(row.total, 500u);
    row.count[9] = 500;
    // The cost is that of the total less that of each count. With one value the two cancel; with
    // two halves of 500 about 14,580 units remain, or 1000 bits at 14.58 units each.
    EXPECT_EQ(histogramCost(table, row), costOf(table, 1000) - 2 * costOf(table, 500));
    EXPECT_EQ(row.total, 1000u);
    // About 1000 bits: cost units per bit times the bits of two equal halves.
    EXPECT_NEAR(histogramCost(table, row) / table.unitsPerBit, 1000.0, 30.0);
}

TEST(SegmentSearch, DataOf92BytesOrFewerAreNeverCut) {
    // Half zeros, half random: longer data of this kind are cut (checked last).
    for (const size_t length : {1u, 2u, 3u, 50u, 91u, 92u}) {
        const Bytes data = joinBytes({Bytes(length / 2, 0), randomBytes(length - length / 2, 5)});
        expectWhole(data);
    }
    const Bytes longer = joinBytes({Bytes(30000, 0), randomBytes(30000, 5)});
    EXPECT_GT(groupsOf(longer).size(), 1u);
}

TEST(SegmentSearch, UniformDataAreNeverCut) {
    expectWhole(Bytes(200000, 'a'));
    expectWhole(Bytes(262144, 0));
    // At 93 bytes the data are just past the length that is never cut, so here it is the content
    // that keeps them whole.
    expectWhole(Bytes(93, 0xFF));
}

TEST(SegmentSearch, RandomDataStayWhole) {
    expectWhole(randomBytes(300000, 11));
}

TEST(SegmentSearch, UnlikeHalvesAreCutNearTheirBorder) {
    const Bytes data = joinBytes({wordText(30000, 1), randomBytes(30000, 2)});
    const std::vector<PieceList> groups = groupsOf(data);
    expectExactCover(groups, data.size());
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 1u);
    // The first piece starts at 0, so its length is the position of the cut; it may miss the true
    // border by 1%.
    EXPECT_NEAR(static_cast<double>(groups[0][0].second), 30000.0, 300.0);
}

TEST(SegmentSearch, LikePiecesApartAreGatheredIntoOneGroup) {
    const Bytes data = joinBytes({wordText(50000, 1), randomBytes(50000, 2), wordText(50000, 3)});
    const std::vector<PieceList> groups = groupsOf(data);
    expectExactCover(groups, data.size());
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);  // both texts, the first record holding the lower one
    ASSERT_EQ(groups[1].size(), 1u);  // the random bytes between them
    EXPECT_EQ(groups[0][0].first, 0u);
    EXPECT_NEAR(groups[0][1].first, 100000.0, 300.0);
    EXPECT_NEAR(groups[1][0].first, 50000.0, 300.0);
    // Both ends of this piece may be off by 300 bytes, so its length is allowed twice that.
    EXPECT_NEAR(groups[1][0].second, 50000.0, 600.0);
}

// The search's decisions on a fixed mix, pinned: a change here changes archives.
TEST(SegmentSearch, PinnedGroupsOfAMix) {
    const Bytes data = joinBytes({wordText(50000, 1), smoothSignal(50000, 2), randomBytes(50000, 5), wordText(50000, 3),
                                  smoothSignal(50000, 4), randomBytes(50000, 6)});
    // The pieces need not follow the 50,000-byte blocks. The second text starts one byte early, at
    // 149999, and the second signal is split at 212747: its first 12,747 bytes form a group of
    // their own and the other 37,253 join the first signal.
    const std::vector<PieceList> expected = {
        {{0, 50000}, {149999, 50001}},
        {{50000, 50000}, {212747, 37253}},
        {{100000, 49999}, {250000, 50000}},
        {{200000, 12747}},
    };
    EXPECT_EQ(groupsOf(data), expected);
}

TEST(SegmentSearch, EveryLevelCoversTheDataExactlyOnce) {
    const Bytes data = joinBytes({wordText(9000, 4), randomBytes(5000, 5), smoothSignal(12000, 6), Bytes(4000, 0),
                                  wordText(7000, 7), randomBytes(3000, 8)});
    // With the benchmark's level + 2, these shifts correspond to levels 0 to 9.
    for (int shift = 2; shift <= 11; ++shift)
        expectExactCover(groupsOf(data, shift), data.size());
}

TEST(SegmentSearch, NoCutWhileThePieceLimitIsReached) {
    const Bytes data = joinBytes({wordText(50000, 1), smoothSignal(50000, 2), randomBytes(50000, 5), wordText(50000, 3),
                                  smoothSignal(50000, 4), randomBytes(50000, 6)});
    // Calls splitSegment directly, without the grouping step, so the chain still holds the pieces
    // in data order and can be compared with the search's own count.
    auto piecesWithLimit = [&data](uint32_t limit) {
        SegmentSearch search;
        search.data = data.data();
        search.length = static_cast<uint32_t>(data.size());
        search.pieceLimit = limit;
        buildCostTable(search.costs, search.length);
        Segment* piece = new Segment;
        piece->length = piece->groupLength = search.length;
        // The uncut piece already counts as one; each cut has to add one for the comparison with
        // the chain below to hold.
        search.segmentCount = 1;
        splitSegment(search, piece, 7);
        uint32_t count = 0;
        uint32_t covered = 0;
        for (Segment* p = piece; p != nullptr; p = p->next) {
            EXPECT_EQ(p->start, covered);
            covered += p->length;
            ++count;
        }
        EXPECT_EQ(covered, search.length);
        EXPECT_EQ(count, search.segmentCount);
        while (piece != nullptr) {
            // The link is read before the record is deleted, since it is gone afterwards.
            Segment* following = piece->next;
            delete piece;
            piece = following;
        }
        return count;
    };
    const uint32_t unlimited = piecesWithLimit(kMaximumPieces);
    // At least five pieces are needed so that the limits 2, 3 and 4 in the loop below really
    // restrict the search.
    EXPECT_GE(unlimited, 5u);
    EXPECT_EQ(piecesWithLimit(1), 1u);
    // Only an upper bound is checked, as a limited search may stop with fewer pieces.
    for (uint32_t limit = 2; limit < unlimited; ++limit)
        EXPECT_LE(piecesWithLimit(limit), limit);
}

TEST(SegmentSearch, ProgressMarksTurnOnLongPieces) {
    std::string marks;
    const Bytes data = joinBytes({wordText(2000000, 1), smoothSignal(2000000, 2)});
    Segment* groups = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, [&marks](char c) { marks += c; });
    releaseGroups(groups);
    // One mark for the 4 MB piece (longer than 3,276,800 bytes) and one for
    // each group of more than 1,638,400 bytes; each mark is followed by a backspace.
    ASSERT_GE(marks.size(), 6u);
    ASSERT_EQ(marks.size() % 2, 0u);
    const std::string wheel = "|/-\\";
    // The wheel's starting position is not assumed; it is taken from the first mark, and the rest
    // must follow from there. If the first is '/', at index 1, the third has i = 4 and must be
    // index 3, the backslash.
    const size_t first = wheel.find(marks[0]);
    ASSERT_NE(first, std::string::npos);
    for (size_t i = 0; i < marks.size(); i += 2) {
        EXPECT_EQ(marks[i], wheel[(first + i / 2) % 4]);
        EXPECT_EQ(marks[i + 1], '\b');
    }
}

TEST(SortSegments, StableAscendingWithEmptySlotsLast) {
    Segment records[5];
    const uint32_t costs[5] = {30, 10, 30, 20, 10};
    for (int i = 0; i < 5; ++i) {
        records[i].cost = costs[i];
        // Starts fall from 100 to 96 as the index rises, so sorting by start must reverse the
        // records and cannot pass by leaving them in place.
        records[i].start = static_cast<uint32_t>(100 - i);
    }
    std::vector<Segment*> slots = {&records[0], nullptr, &records[1], &records[2], nullptr, &records[3], &records[4], nullptr};
    sortSegments(slots, SegmentKey::cost);
    // Equal costs keep their earlier order: record 1 before 4 at cost 10, and 0 before 2 at cost
    // 30.
    const std::vector<Segment*> byCost = {&records[1], &records[4], &records[3], &records[0], &records[2], nullptr, nullptr, nullptr};
    EXPECT_EQ(slots, byCost);
    sortSegments(slots, SegmentKey::start);
    const std::vector<Segment*> byStart = {&records[4], &records[3], &records[2], &records[1], &records[0], nullptr, nullptr, nullptr};
    EXPECT_EQ(slots, byStart);
}
