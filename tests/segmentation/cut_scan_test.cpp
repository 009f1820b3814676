// The cut scan in blocks on workers against the scan in one pass: the same cuts, and the step sums it starts each block from.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/worker_pool.h"
#include "tests/segmentation/segmentation_fixtures.h"
#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/count_table.h"
#include "tricks/segmentation/cut_scan.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segment_search.h"

namespace {

// Pieces (start, length) with their costs, in list order, after the split alone.
std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> piecesAfterSplit(const Bytes& data, int shift,
                                                                                  WorkerPool* pool,
                                                                                  uint32_t shortestBlock) {
    SegmentSearch search;
    startSearch(search, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    search.pool = pool;
    search.shortestScanBlock = shortestBlock;
    std::vector<Segment*> slots = splitIntoPieces(search, shift);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> out;
    for (Segment* piece : slots) {
        if (piece == nullptr)
            continue;
        out.emplace_back(piece->start, piece->length, piece->cost, piece->dataCost);
        delete piece;
    }
    return out;
}

Bytes mixOfKinds(uint32_t seed, size_t parts, size_t partLength) {
    Bytes data;
    for (size_t p = 0; p < parts; ++p) {
        const uint32_t s = seed * 31 + static_cast<uint32_t>(p);
        const size_t length = partLength / 2 + (s * 2654435761u) % partLength;
        switch ((p + seed) % 5) {
        case 0: data = joinBytes({data, wordText(length, s)}); break;
        case 1: data = joinBytes({data, smoothSignal(length, s)}); break;
        case 2: data = joinBytes({data, randomBytes(length, s)}); break;
        case 3: data = joinBytes({data, Bytes(length, static_cast<uint8_t>(s))}); break;
        default: data = joinBytes({data, wordText(length, 3)}); break;
        }
    }
    return data;
}

}  // namespace

TEST(StepSum, IsTheSumOfTheStepsUpToX) {
    for (const uint32_t length : {1000u, 3000000u}) {
        CostTable table;
        buildCostTable(table, length);
        uint32_t sum = 0;
        for (uint32_t x = 0; x < table.steps.size(); ++x) {
            sum += table.steps[x];
            ASSERT_EQ(stepSum(table, x), sum) << "x = " << x << ", table for " << length;
        }
    }
}

TEST(CutScan, BlocksOnWorkersCutAsOnePass) {
    WorkerPool pool(4);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes data = mixOfKinds(seed, 12, 60000);
        const int shift = 6 + static_cast<int>(seed);
        const auto alone = piecesAfterSplit(data, shift, nullptr, 1 << 20);
        EXPECT_GT(alone.size(), 3u);
        // Blocks of every size down to a few bytes, more blocks than workers.
        for (const uint32_t block : {50000u, 7000u, 1000u, 95u, 1u}) {
            EXPECT_EQ(piecesAfterSplit(data, shift, &pool, block), alone)
                << "seed " << seed << ", blocks of " << block;
        }
    }
}

TEST(CutScan, BlocksOnWorkersCutAsOnePassOnEvenData) {
    // Uniform and periodic data: long runs of equal scan costs, where the
    // first of equal cheapest positions must win across blocks.
    WorkerPool pool(3);
    Bytes periodic;
    for (int i = 0; i < 200000; ++i)
        periodic.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
    // A long run between unlike data: the cheapest cut may lie anywhere in
    // the run, whose scan costs repeat every 32 bytes.
    const Bytes run = joinBytes({wordText(30000, 2), Bytes(300000, 0), randomBytes(30000, 3)});
    for (const Bytes& data : {Bytes(100000, 0), periodic, joinBytes({periodic, Bytes(50000, 7), periodic}), run}) {
        const auto alone = piecesAfterSplit(data, 11, nullptr, 1 << 20);
        for (const uint32_t block : {3000u, 97u, 1u})
            EXPECT_EQ(piecesAfterSplit(data, 11, &pool, block), alone) << "blocks of " << block;
    }
}

TEST(CutScan, FindGroupsWithAPoolGivesTheSameGroups) {
    // Long enough for blocks of the default length.
    WorkerPool pool(4);
    const Bytes data = mixOfKinds(9, 40, 150000);
    Segment* alone = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, nullptr);
    Segment* parallel = findGroups(data.data(), static_cast<uint32_t>(data.size()), 7, nullptr, &pool);
    EXPECT_EQ(describeGroups(parallel), describeGroups(alone));
    releaseGroups(alone);
    releaseGroups(parallel);
}

TEST(CutScan, BlocksFindTheSameCutAndRemainderCostOnAnyPiece) {
    // Pieces anywhere in a mix, scanned alone and in blocks of several
    // lengths: the cut and the remainder's cost there agree.
    WorkerPool pool(4);
    const Bytes data = mixOfKinds(5, 16, 30000);
    SegmentSearch alone;
    startSearch(alone, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    SegmentSearch inBlocks;
    startSearch(inBlocks, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    inBlocks.pool = &pool;
    CutScan scanAlone(alone);
    CutScan scanInBlocks(inBlocks);
    CountTable* whole = newCountTable();
    CountRow classes;
    uint32_t state = 12345;
    size_t cutsFound = 0;
    for (int trial = 0; trial < 40; ++trial) {
        state = state * 1103515245u + 12345u;
        Segment piece;
        piece.start = (state >> 8) % (static_cast<uint32_t>(data.size()) / 2);
        state = state * 1103515245u + 12345u;
        piece.length = 93 + (state >> 8) % (static_cast<uint32_t>(data.size()) - piece.start - 93);
        clearCountTable(whole);
        scanAlone.countPiece(&piece, whole);
        const GroupCost cost = groupCost(alone.costs, whole, classes);
        const CutChoice expected = scanAlone.cheapestCut(&piece, whole, classes, cost.cost);
        cutsFound += expected.cut != 0 ? 1 : 0;
        for (const uint32_t block : {20000u, 1500u, 93u}) {
            inBlocks.shortestScanBlock = block;
            clearCountTable(whole);
            scanInBlocks.countPiece(&piece, whole);
            const GroupCost costInBlocks = groupCost(inBlocks.costs, whole, classes);
            ASSERT_EQ(costInBlocks.cost, cost.cost);
            const CutChoice found = scanInBlocks.cheapestCut(&piece, whole, classes, cost.cost);
            EXPECT_EQ(found.cut, expected.cut) << "piece " << piece.start << "+" << piece.length << ", blocks of " << block;
            EXPECT_EQ(found.remainderCost, expected.remainderCost)
                << "piece " << piece.start << "+" << piece.length << ", blocks of " << block;
        }
    }
    deleteCountTable(whole);
    EXPECT_GT(cutsFound, 20u);
}

TEST(CutScan, EqualCheapestCutsInTwoBlocksGiveTheEarlier) {
    // Three parts of blanks and letters g: mostly blanks, mostly g's, mostly
    // blanks again. Each part ends in "g ", whose context is that of the
    // data's start, so cutting after the first part or before the last
    // leaves the same two count tables on swapped sides: the two cheapest
    // cuts cost exactly the same. They lie in different blocks, and the
    // earlier must win as in one pass.
    uint32_t state = 120;  // a seed whose two cheapest cuts are exactly at the parts' ends
    const auto part = [&state](size_t n, uint32_t blanksIn16) {
        Bytes out(n);
        for (uint8_t& byte : out) {
            state = state * 1103515245u + 12345u;
            byte = (state >> 16) % 16 < blanksIn16 ? ' ' : 'g';
        }
        out[n - 2] = 'g';
        out[n - 1] = ' ';
        return out;
    };
    const Bytes blanks = part(200000, 13);
    const Bytes gs = joinBytes({part(100000, 3), part(100000, 3)});  // two parts
    const Bytes data = joinBytes({blanks, gs, blanks});
    const uint32_t early = static_cast<uint32_t>(blanks.size());
    const uint32_t late = early + static_cast<uint32_t>(gs.size());

    WorkerPool pool(2);
    SegmentSearch search;
    startSearch(search, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    CutScan scan(search);
    Segment piece;
    piece.start = 0;
    piece.length = static_cast<uint32_t>(data.size());
    CountTable* whole = newCountTable();
    CountRow classes;
    scan.countPiece(&piece, whole);
    const GroupCost cost = groupCost(search.costs, whole, classes);

    // The two cuts' summed costs, from the counts in front of them.
    scan.beginPiece(&piece, whole, classes, cost.cost);
    CountTable* prefix = newCountTable();
    Segment front;
    front.start = 0;
    front.length = early;
    countContexts(data.data(), &front, prefix);
    const uint32_t atEarly = scan.costAfter(prefix);
    clearCountTable(prefix);
    front.length = late;
    countContexts(data.data(), &front, prefix);
    EXPECT_EQ(scan.costAfter(prefix), atEarly);
    deleteCountTable(prefix);

    const CutChoice alone = scan.cheapestCut(&piece, whole, classes, cost.cost);
    EXPECT_EQ(alone.cut, early);
    search.pool = &pool;
    search.shortestScanBlock = 10000;
    CutScan blocks(search);
    clearCountTable(whole);
    blocks.countPiece(&piece, whole);
    groupCost(search.costs, whole, classes);
    const CutChoice inBlocks = blocks.cheapestCut(&piece, whole, classes, cost.cost);
    EXPECT_EQ(inBlocks.cut, early);
    EXPECT_EQ(inBlocks.remainderCost, alone.remainderCost);
    deleteCountTable(whole);
}
