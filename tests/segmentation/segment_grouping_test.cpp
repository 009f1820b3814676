// The fast grouping against the straightforward one: the same groups, pieces and costs on inputs made to be awkward.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "base/worker_pool.h"
#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/group_pieces.h"
#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segment_grouping_reference.h"
#include "tricks/segmentation/sparse_counts.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment_search.h"
#include "tricks/segmentation/target_counts.h"

namespace {

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Blocks of unlike kinds and lengths from 1 to about `longest` bytes, some
// repeated exactly (pieces of equal cost), some all one value.
Bytes awkwardMix(uint32_t seed, size_t blocks, size_t longest) {
    uint32_t state = seed * 2654435761u + 1;
    Bytes data;
    Bytes repeated;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t length = 1 + nextRandom(state) % longest;
        const uint32_t kind = nextRandom(state) % 7;
        Bytes block;
        switch (kind) {
        case 0: block = wordText(length, nextRandom(state)); break;
        case 1: block = smoothSignal(length, nextRandom(state)); break;
        case 2: block = randomBytes(length, nextRandom(state)); break;
        case 3: block = Bytes(length, static_cast<uint8_t>(nextRandom(state))); break;
        case 4:
            if (repeated.empty())
                repeated = wordText(length, 99);
            block = repeated;
            break;
        case 5: {
            // Few values: small alphabets give cells that cross the class boundaries often.
            block.resize(length);
            for (uint8_t& byte : block)
                byte = static_cast<uint8_t>(nextRandom(state) % 3);
            break;
        }
        default: block = smoothSignal(length, 7); break;  // the same signal again
        }
        data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

// Pieces and each group's cost and data cost.
struct GroupsSeen {
    std::vector<PieceList> pieces;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> costs;  // group length, cost, data cost
    bool operator==(const GroupsSeen& other) const { return pieces == other.pieces && costs == other.costs; }
};

GroupsSeen seen(Segment* groups) {
    GroupsSeen out;
    out.pieces = describeGroups(groups);
    for (const Segment* group = groups; group != nullptr; group = group->next)
        out.costs.emplace_back(group->groupLength, group->cost, group->dataCost);
    releaseGroups(groups);
    return out;
}

void expectSameAsStraightforward(const Bytes& data, int shift, const std::string& what) {
    std::string fastMarks;
    std::string plainMarks;
    const uint32_t length = static_cast<uint32_t>(data.size());
    const GroupsSeen fast = seen(findGroups(data.data(), length, shift, [&fastMarks](char c) { fastMarks += c; }));
    const GroupsSeen plain =
        seen(findGroupsStraightforward(data.data(), length, shift, [&plainMarks](char c) { plainMarks += c; }));
    EXPECT_TRUE(fast == plain) << what << " shift " << shift << ": " << fast.pieces.size() << " groups against "
                               << plain.pieces.size();
    // The mark wheel is shared, so only the number of marks can be compared.
    EXPECT_EQ(fastMarks.size(), plainMarks.size()) << what << " shift " << shift;
}

}  // namespace

TEST(TargetCounts, PricesATableWithACandidateAsGroupCostDoes) {
    CostTable costs;
    buildCostTable(costs, 200000);
    const Bytes first = awkwardMix(3, 40, 3000);
    const Bytes second = awkwardMix(4, 40, 3000);
    const Bytes data = joinBytes({first, second});
    Segment a;
    a.start = 0;
    a.length = static_cast<uint32_t>(first.size());
    Segment b;
    b.start = a.length;
    b.length = static_cast<uint32_t>(second.size());
    SparseCounter counter;
    SparseCounts countsA;
    SparseCounts countsB;
    counter.count(data.data(), &a, countsA);
    counter.count(data.data(), &b, countsB);

    CountTable* table = newCountTable();
    CountRow classes;
    countContexts(data.data(), &a, table);
    const GroupCost alone = groupCost(costs, table, classes);
    countContexts(data.data(), &b, table);
    const GroupCost together = groupCost(costs, table, classes);
    deleteCountTable(table);

    TargetCounts target(costs);
    target.load(countsA);
    SparseCounts none;
    const GroupCost loadedAlone = target.costWith(none);
    EXPECT_EQ(loadedAlone.cost, alone.cost);
    EXPECT_EQ(loadedAlone.dataCost, alone.dataCost);
    const GroupCost tried = target.costWith(countsB);
    EXPECT_EQ(tried.cost, together.cost);
    EXPECT_EQ(tried.dataCost, together.dataCost);
    // Adding the candidate for good gives the same price, and so does the
    // sum of the sparse lists loaded afresh.
    target.add(countsB);
    EXPECT_EQ(target.costWith(none).cost, together.cost);
    target.unload();
    SparseCounts sum;
    addSparseCounts(countsA, countsB, sum);
    target.load(sum);
    EXPECT_EQ(target.costWith(none).cost, together.cost);
    EXPECT_EQ(target.costWith(none).dataCost, together.dataCost);
    target.unload();
}

TEST(SparseCounter, CountsAsCountContextsDoes) {
    const Bytes data = awkwardMix(5, 60, 4000);
    // A group of three pieces, one of them at the start of the data (zero context).
    Segment pieces[3];
    pieces[0].start = 0;
    pieces[0].length = 1000;
    pieces[1].start = 5000;
    pieces[1].length = static_cast<uint32_t>(data.size() / 2);
    pieces[2].start = pieces[1].start + pieces[1].length + 7;
    pieces[2].length = 3;
    pieces[0].nextPiece = &pieces[1];
    pieces[1].nextPiece = &pieces[2];
    SparseCounter counter;
    const auto expectSameCounts = [&data, &counter](const Segment* group) {
        CountTable* table = newCountTable();
        countContexts(data.data(), group, table);
        SparseCounts counts;
        counter.count(data.data(), group, counts);
        size_t e = 0;
        for (uint32_t cell = 0; cell < kCountCells; ++cell) {
            const uint32_t expected = table->rows[cell >> 8].count[cell & 255];
            if (expected == 0)
                continue;
            ASSERT_LT(e, counts.size());
            EXPECT_EQ(counts.cells[e], cell);
            EXPECT_EQ(counts.counts[e], expected);
            ++e;
        }
        EXPECT_EQ(e, counts.size());
        deleteCountTable(table);
    };
    expectSameCounts(&pieces[0]);
    // A few bytes, then a long group again: the counter's table is left clean.
    expectSameCounts(&pieces[2]);
    expectSameCounts(&pieces[1]);
    expectSameCounts(&pieces[0]);
}

TEST(FastGrouping, SameAsStraightforwardOnAwkwardMixesAtEveryLevel) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes data = awkwardMix(seed, 120, 6000);
        for (int shift = 2; shift <= 11; ++shift)
            expectSameAsStraightforward(data, shift, "mix " + std::to_string(seed));
    }
}

TEST(FastGrouping, SameAsStraightforwardOnManyTinyBlocks) {
    // Blocks of at most 150 bytes: many pieces near the shortest that can be cut.
    for (uint32_t seed = 11; seed <= 13; ++seed)
        expectSameAsStraightforward(awkwardMix(seed, 1500, 150), 11, "tiny blocks " + std::to_string(seed));
}

TEST(FastGrouping, SameAsStraightforwardOnEqualAndRepeatedData) {
    // Equal pieces cost the same: the sort's ties and the memo's sums decide.
    const Bytes text = wordText(20000, 5);
    const Bytes noise = randomBytes(20000, 6);
    Bytes repeated;
    for (int i = 0; i < 12; ++i)
        repeated = joinBytes({repeated, text, noise});
    for (int shift = 2; shift <= 11; shift += 3)
        expectSameAsStraightforward(repeated, shift, "repeated");
    expectSameAsStraightforward(Bytes(300000, 0), 7, "zeros");
    expectSameAsStraightforward(Bytes(1, 'x'), 7, "one byte");
    expectSameAsStraightforward(Bytes(93, 1), 7, "93 bytes");
}

TEST(FastGrouping, SameAsStraightforwardOnCorpusFiles) {
    REQUIRE_CORPUS();
    for (const std::string& name : corpusFiles()) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        if (data.empty() || data.size() > 3000000)
            continue;
        expectSameAsStraightforward(data, 7, name);
    }
}

namespace {

#ifdef NIMBOLT_SEGMENTATION_LARGE
constexpr uint32_t kMadeUpCases = 600;
#else
constexpr uint32_t kMadeUpCases = 100;
#endif

// Pieces cut at random places of `data`, with costs that are not their own:
// with made-up costs the merge tests pass and fail in orders the real costs
// rarely give (a merged group cheaper than groups whose passes have run).
std::vector<Segment*> madeUpPieces(const Bytes& data, const CostTable& costs, uint32_t seed, size_t count) {
    uint32_t state = seed * 2246822519u + 5;
    std::vector<uint32_t> cuts = {0, static_cast<uint32_t>(data.size())};
    while (cuts.size() < count + 1)
        cuts.push_back(1 + nextRandom(state) % (static_cast<uint32_t>(data.size()) - 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<Segment*> slots;
    CountTable* table = newCountTable();
    CountRow classes;
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        Segment* piece = new Segment;
        piece->start = cuts[p];
        piece->length = piece->groupLength = cuts[p + 1] - cuts[p];
        clearCountTable(table);
        countContexts(data.data(), piece, table);
        const GroupCost real = groupCost(costs, table, classes);
        // Real costs scaled by 1/4 .. 4, a few of them equal to another's.
        piece->cost = static_cast<uint32_t>(static_cast<uint64_t>(real.cost) * (32 + nextRandom(state) % 480) / 128);
        if (!slots.empty() && nextRandom(state) % 4 == 0)
            piece->cost = slots[nextRandom(state) % slots.size()]->cost;
        piece->dataCost = real.dataCost;
        piece->index = static_cast<int32_t>(p);
        slots.push_back(piece);
    }
    deleteCountTable(table);
    // The list order of a search is not the order of position.
    for (size_t p = slots.size(); p > 1; --p)
        std::swap(slots[p - 1], slots[nextRandom(state) % p]);
    for (size_t p = 0; p < slots.size(); ++p)
        slots[p]->index = static_cast<int32_t>(p);
    slots.push_back(nullptr);
    return slots;
}

GroupsSeen groupedMadeUp(const Bytes& data, uint32_t seed, size_t count, int shift, bool fast,
                         uint32_t mostPricesPerPass = 0, WorkerPool* pool = nullptr) {
    SegmentSearch search;
    startSearch(search, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    search.mostPricesPerPass = mostPricesPerPass;
    search.pool = pool;
    std::vector<Segment*> slots = madeUpPieces(data, search.costs, seed, count);
    if (fast)
        gatherGroups(search, slots, shift);
    else
        gatherGroupsStraightforward(search, slots, shift);
    return seen(chainGroupsByStart(slots));
}

}  // namespace

TEST(FastGrouping, SameAsStraightforwardWithMadeUpCosts) {
    const Bytes data = awkwardMix(21, 100, 2000);
    size_t merged = 0;
    for (uint32_t seed = 1; seed <= kMadeUpCases; ++seed) {
        const size_t count = 5 + seed % 80;
        const int shift = 2 + static_cast<int>(seed % 10);
        const GroupsSeen fast = groupedMadeUp(data, seed, count, shift, true);
        const GroupsSeen plain = groupedMadeUp(data, seed, count, shift, false);
        EXPECT_TRUE(fast == plain) << "seed " << seed;
        merged += plain.costs.size() < count ? 1 : 0;
    }
    EXPECT_GT(merged, kMadeUpCases / 2) << "too few of the made-up cases merge anything";
}

TEST(FastGrouping, PricesAheadOnWorkersAsInTurn) {
    // With workers, a pass prices its candidates ahead in batches and drops
    // the prices past a merge: the same groups as pricing them in turn, with
    // every bound on the prices per pass too; enough pieces that batches are
    // split among the workers and merges fall inside them.
    WorkerPool pool(3);
    const Bytes data = awkwardMix(22, 100, 2000);
    for (uint32_t seed = 1; seed <= kMadeUpCases / 4; ++seed) {
        const size_t count = 60 + seed % 240;
        const int shift = 2 + static_cast<int>(seed % 10);
        const uint32_t bound = seed % 3 == 0 ? seed % 40 : 0;
        EXPECT_TRUE(groupedMadeUp(data, seed, count, shift, true, bound, &pool) ==
                    groupedMadeUp(data, seed, count, shift, bound == 0 ? false : true, bound))
            << "seed " << seed;
    }
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        const Bytes mix = awkwardMix(seed, 400, 6000);
        const uint32_t length = static_cast<uint32_t>(mix.size());
        for (const int shift : {3, 11}) {
            EXPECT_TRUE(seen(findGroups(mix.data(), length, shift, nullptr, &pool)) ==
                        seen(findGroupsStraightforward(mix.data(), length, shift, nullptr)))
                << "mix " << seed << " shift " << shift;
        }
    }
}

TEST(FastGrouping, PassesEndAfterTheBoundOnPrices) {
    // A bound on the candidates priced per pass leaves merges out: fewer
    // merges in some cases, never a group's piece lost or doubled, and a
    // bound no pass reaches changes nothing.
    const Bytes data = awkwardMix(21, 100, 2000);
    size_t fewerMerges = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const size_t count = 20 + seed % 60;
        const GroupsSeen exact = groupedMadeUp(data, seed, count, 7, true);
        EXPECT_TRUE(groupedMadeUp(data, seed, count, 7, true, 1000) == exact) << "seed " << seed;
        const GroupsSeen bounded = groupedMadeUp(data, seed, count, 7, true, 1);
        uint64_t covered = 0;
        for (const PieceList& group : bounded.pieces) {
            for (const auto& piece : group)
                covered += piece.second;
        }
        EXPECT_EQ(covered, data.size()) << "seed " << seed;
        fewerMerges += bounded.pieces.size() > exact.pieces.size() ? 1 : 0;
    }
    EXPECT_GT(fewerMerges, 0u);
}

namespace {

// A full-length group X, cheapest of all, and two pieces P and Q of half
// that length each whose cost-tested merge makes a second full-length
// group: the size limit lets it be made, and the two full-length groups
// then go together without a cost test.
GroupsSeen groupedIntoFullLength(const Bytes& data, bool fast) {
    SegmentSearch search;
    startSearch(search, data.data(), 200000, nullptr);  // a short table: the costs are made up
    const uint32_t half = kLargestTestedGroup / 2;
    const struct {
        uint32_t start, length, cost;
    } made[] = {{0, kLargestTestedGroup, 1000}, {kLargestTestedGroup, half, 4000000},
                {kLargestTestedGroup + half, half, 3000000}};
    std::vector<Segment*> slots;
    for (const auto& m : made) {
        Segment* piece = new Segment;
        piece->start = m.start;
        piece->length = piece->groupLength = m.length;
        piece->cost = m.cost;
        piece->dataCost = 0;
        piece->index = static_cast<int32_t>(slots.size());
        slots.push_back(piece);
    }
    slots.push_back(nullptr);
    if (fast)
        gatherGroups(search, slots, 7);
    else
        gatherGroupsStraightforward(search, slots, 7);
    return seen(chainGroupsByStart(slots));
}

}  // namespace

TEST(FastGrouping, TwoHalvesMergeIntoAFullLengthGroupThatTakesAnother) {
    const Bytes data = joinBytes({Bytes(kLargestTestedGroup, 'x'), Bytes(kLargestTestedGroup, 'y')});
    const GroupsSeen plain = groupedIntoFullLength(data, false);
    ASSERT_EQ(plain.costs.size(), 1u);
    EXPECT_EQ(std::get<0>(plain.costs[0]), 2 * kLargestTestedGroup);
    EXPECT_TRUE(groupedIntoFullLength(data, true) == plain);
}
