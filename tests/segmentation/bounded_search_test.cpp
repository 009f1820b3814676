// The bounded search: it covers the data exactly once, finds clear borders, and is the exact search where it prices no grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/worker_pool.h"
#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/bounded_search.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"

namespace {

// Runs the bounded search with chosen limits and checks its groups. boundedGroups turns the result
// into plain piece lists and frees the groups, so the tests compare values without owning
// segments. Three tests look at coverage, at a known border and at equality with the exact search;
// the last one bounds the prices per pass tightly and asks again only for coverage.
std::vector<PieceList> boundedGroups(const Bytes& data, uint32_t points, uint32_t shortest, WorkerPool* pool = nullptr,
                                     uint32_t prices = BoundedSearchLimits().mostPricesPerPass) {
    BoundedSearchLimits limits;
    limits.gridPoints = points;
    limits.shortestGridPiece = shortest;
    limits.mostPricesPerPass = prices;
    Segment* groups = findGroupsBounded(data.data(), static_cast<uint32_t>(data.size()), 7, limits, nullptr, pool);
    std::vector<PieceList> described = describeGroups(groups);
    releaseGroups(groups);
    return described;
}

// A group may hold pieces from far apart, so all pieces are sorted by start and walked with a
// running end. Pieces (0, 100) and (100, 50) move it from 0 to 100 to 150. A gap or an overlap
// makes the next start differ from it, and the last check catches a missing tail.
void expectCoverOnce(const std::vector<PieceList>& groups, size_t length) {
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (const PieceList& group : groups)
        pieces.insert(pieces.end(), group.begin(), group.end());
    std::sort(pieces.begin(), pieces.end());
    uint64_t end = 0;
    for (const auto& piece : pieces) {
        ASSERT_EQ(piece.first, end);
        ASSERT_GT(piece.second, 0u);
        end += piece.second;
    }
    EXPECT_EQ(end, length);
}

Bytes mixed(uint32_t seed) {
    return joinBytes({wordText(90000, seed), randomBytes(70000, seed + 1), smoothSignal(120000, seed + 2),
                      Bytes(30000, 0), wordText(50000, seed + 3), randomBytes(40000, seed + 4)});
}

}  // namespace

TEST(BoundedSearch, CoversTheDataExactlyOnce) {
    WorkerPool pool(3);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Bytes data = mixed(seed);
        for (const uint32_t points : {2u, 3u, 16u, 64u})
            expectCoverOnce(boundedGroups(data, points, 200), data.size());
        expectCoverOnce(boundedGroups(data, 16, 60000, &pool), data.size());
    }
    expectCoverOnce(boundedGroups(Bytes(200000, 9), 8, 1000), 200000);
    // With 100 bytes and a shortest grid piece of 93, hardly any room is left for a grid.
    expectCoverOnce(boundedGroups(randomBytes(100, 3), 8, 93), 100);
}

TEST(BoundedSearch, FindsAClearBorder) {
    const Bytes data = joinBytes({wordText(3000000, 1), randomBytes(3000000, 2)});
    const std::vector<PieceList> groups = boundedGroups(data, 64, 1 << 20);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 1u);
    // Both halves have the same length, so this holds whichever group comes first. The tolerance
    // is 0.1 percent of a half.
    EXPECT_NEAR(static_cast<double>(groups[0][0].second), 3000000.0, 3000.0);
}

TEST(BoundedSearch, IsTheExactSearchWhereNoPieceIsLongEnoughForTheGridAndPassesPriceAll) {
    const Bytes data = mixed(7);
    Segment* exact = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, nullptr);
    // No piece can be longer than the data, so one byte more keeps the grid out of use.
    const uint32_t noGrid = static_cast<uint32_t>(data.size()) + 1;
    // A price bound of 0 has to act as no bound. The exact search above uses shift 7 because
    // boundedGroups does.
    EXPECT_EQ(boundedGroups(data, 64, noGrid, nullptr, 0), describeGroups(exact));
    // A bound no pass reaches changes nothing either.
    EXPECT_EQ(boundedGroups(data, 64, noGrid, nullptr, 100000), describeGroups(exact));
    releaseGroups(exact);
}

TEST(BoundedSearch, PassesThatPriceFewCandidatesStillGroupEveryPieceOnce) {
    // Many unlike parts: passes with many candidates to price.
    const Bytes data = joinBytes({mixed(1), mixed(2), mixed(3), mixed(4)});
    // With so few prices the grouping may differ from the exact one, so only coverage is checked.
    for (const uint32_t prices : {1u, 2u, 8u})
        expectCoverOnce(boundedGroups(data, 16, 100000, nullptr, prices), data.size());
}
