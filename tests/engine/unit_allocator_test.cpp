// Unit allocator: size classes, splitting and merging on free, gap use, reuse order, fallback and arena keeping.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "engine/unit_allocator.h"
#include "tests/support/test_context.h"

namespace {

class UnitAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        initEngineTables();
        ASSERT_TRUE(testEngine().holdArena(8));
        resetUnits(testUnits(), testEngine().arenaBase(), testEngine().arenaBytes());
    }
    // Blocks on list `cls`, first to last.
    static std::vector<uint32_t> listOf(int cls) {
        std::vector<uint32_t> blocks;
        const uint32_t head = headOfClass(cls);
        for (uint32_t b = freeBlockAt(testUnits(), head)->next; b != head; b = freeBlockAt(testUnits(), b)->next)
            blocks.push_back(b);
        return blocks;
    }
    // Takes n units from the gap and marks them in use (a first byte that is no marker).
    static uint32_t takeFromGap(uint32_t units) {
        const uint32_t block = testUnits().gapStart;
        advanceGapStart(testUnits(), units);
        for (uint32_t i = 0; i < units; ++i)
            *unitAt(testUnits(), block + i) = 0;
        return block;
    }
    static void expectOnlyLists(const std::vector<std::pair<int, std::vector<uint32_t>>>& expected) {
        std::vector<bool> seen(kClassCount, false);
        for (const auto& entry : expected) {
            EXPECT_EQ(listOf(entry.first), entry.second) << "list " << entry.first;
            seen[static_cast<size_t>(entry.first)] = true;
        }
        for (int cls = 0; cls < kClassCount; ++cls) {
            if (!seen[static_cast<size_t>(cls)]) {
                EXPECT_TRUE(listOf(cls).empty()) << "list " << cls;
            }
        }
    }
};

TEST_F(UnitAllocator, ClassSizes) {
    const uint8_t expected[kClassCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                           32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                           84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    for (int c = 0; c < kClassCount; ++c)
        EXPECT_EQ(g_unitsOfClass[c], expected[c]) << c;
    EXPECT_EQ(g_classOfUnits[0], 0);
    EXPECT_EQ(g_classOfUnits[4], 4);   // 5 units -> 6-unit class
    EXPECT_EQ(g_classOfUnits[5], 4);
    EXPECT_EQ(g_classOfUnits[43], 16);  // 44 units
    EXPECT_EQ(g_classOfUnits[127], 37);
}

TEST_F(UnitAllocator, ResetLaysOutHeadsAndGap) {
    EXPECT_EQ(testUnits().unitCount, (8u << 20) / 12);
    EXPECT_EQ(testUnits().gapStart, 40u);
    EXPECT_EQ(testUnits().gapEnd, testUnits().unitCount);
    for (int c = 0; c < kClassCount; ++c) {
        EXPECT_EQ(freeBlockAt(testUnits(), headOfClass(c))->marker, 0xFFFF);
        EXPECT_EQ(freeBlockAt(testUnits(), headOfClass(c))->units, g_unitsOfClass[c]);
    }
    EXPECT_EQ(freeBlockAt(testUnits(), kGlueHead)->marker, 0);
    EXPECT_EQ(freeBlockAt(testUnits(), kGlueHead)->units, 1);
}

TEST_F(UnitAllocator, Freeing300UnitsGivesTwoLargestBlocksAnd44) {
    const uint32_t b = takeFromGap(300);
    freeBlock(testUnits(), b, 300);
    expectOnlyLists({{37, {b, b + 128}}, {16, {b + 256}}});
}

TEST_F(UnitAllocator, Freeing133UnitsFilesTheTailBeforeTheFront) {
    const uint32_t b = takeFromGap(133);
    freeBlock(testUnits(), b, 133);
    expectOnlyLists({{37, {b}}, {0, {b + 132}}, {3, {b + 128}}});
    // The tail went on its list before the front: both were appended in that order.
    EXPECT_EQ(freeBlockAt(testUnits(), b + 132)->units, 1);
    EXPECT_EQ(freeBlockAt(testUnits(), b + 128)->units, 4);
}

TEST_F(UnitAllocator, FreeingMergesTheFreeRunThatFollows) {
    const uint32_t b = takeFromGap(2);
    const uint32_t six = takeFromGap(6);
    const uint32_t one = takeFromGap(1);
    putOnList(testUnits(), six, 4);
    putOnList(testUnits(), one, 0);
    freeBlock(testUnits(), b, 2);
    expectOnlyLists({{0, {b + 8}}, {5, {b}}});
}

TEST_F(UnitAllocator, ReleaseBlockMergesOnlyWhenTheNeighbourIsFree) {
    const uint32_t a = takeFromGap(4);
    const uint32_t used = takeFromGap(4);
    releaseBlock(testUnits(), a, 3);  // followed by a unit in use
    expectOnlyLists({{3, {a}}});
    releaseBlock(testUnits(), used, 3);  // followed by the edge of the gap, cleared
    expectOnlyLists({{3, {a, used}}});
}

TEST_F(UnitAllocator, ListsAreFirstInFirstOut) {
    const uint32_t a = takeFromGap(2);
    takeFromGap(1);
    const uint32_t b = takeFromGap(2);
    takeFromGap(1);
    putOnList(testUnits(), a, 1);
    putOnList(testUnits(), b, 1);
    EXPECT_EQ(allocBlock(testUnits(), 1), a);
    EXPECT_EQ(allocBlock(testUnits(), 1), b);
}

TEST_F(UnitAllocator, EmptyListTakesFromTheGapBeforeSplittingLarger) {
    const uint32_t big = takeFromGap(8);
    takeFromGap(1);
    putOnList(testUnits(), big, 5);
    const uint32_t gapBefore = testUnits().gapStart;
    EXPECT_EQ(allocBlock(testUnits(), 2), gapBefore);
    EXPECT_EQ(testUnits().gapStart, gapBefore + 3);
    EXPECT_EQ(*unitAt(testUnits(), testUnits().gapStart), 0);  // the new edge of the gap is cleared
    expectOnlyLists({{5, {big}}});
}

TEST_F(UnitAllocator, ContextUnitsComeFromTheTopOfTheGapThenFromFreedUnits) {
    const uint32_t top = testUnits().gapEnd;
    EXPECT_EQ(allocContextUnit(testUnits()), top - 1);
    EXPECT_EQ(testUnits().gapEnd, top - 1);
    // Close the gap: a freed single unit is used before a larger block is split.
    const uint32_t big = takeFromGap(8);
    const uint32_t single = takeFromGap(1);
    takeFromGap(testUnits().gapEnd - testUnits().gapStart);
    putOnList(testUnits(), big, 5);
    putOnList(testUnits(), single, 0);
    EXPECT_EQ(allocContextUnit(testUnits()), single);
    *unitAt(testUnits(), single) = 0;  // now a context
    // Now the fallback splits the 8-unit block: its front is used, the rest freed.
    EXPECT_EQ(allocContextUnit(testUnits()), big);
    expectOnlyLists({{0, {big + 7}}, {4, {big + 1}}});
}

TEST_F(UnitAllocator, GrowingMovesOnlyWhenTheClassChanges) {
    const uint32_t four = takeFromGap(4);
    takeFromGap(1);
    for (uint32_t i = 0; i < 4; ++i)
        *unitAt(testUnits(), four + i) = static_cast<uint8_t>(10 + i);
    const uint32_t grown = growBlock(testUnits(), four, 4);
    ASSERT_NE(grown, four);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(*unitAt(testUnits(), grown + i), 10 + i);
    expectOnlyLists({{3, {four}}});
    EXPECT_EQ(growBlock(testUnits(), grown, 5), grown);  // 5 and 6 units share the 6-unit class
}

TEST_F(UnitAllocator, ShrinkingSplitsOffTheRestOrMovesToAFreeBlock) {
    const uint32_t twelve = takeFromGap(12);
    takeFromGap(1);
    // No free block of the new class: the block is kept, its tail freed.
    EXPECT_EQ(shrinkBlock(testUnits(), twelve, 7, 3), twelve);
    expectOnlyLists({{0, {twelve + 11}}, {5, {twelve + 3}}});
}

TEST_F(UnitAllocator, ShrinkingMovesIntoAFreeBlockOfTheNewClass) {
    const uint32_t spare = takeFromGap(3);
    takeFromGap(1);
    const uint32_t twelve = takeFromGap(12);
    takeFromGap(1);
    putOnList(testUnits(), spare, 2);
    for (uint32_t i = 0; i < 3; ++i)
        *unitAt(testUnits(), twelve + i) = static_cast<uint8_t>(20 + i);
    EXPECT_EQ(shrinkBlock(testUnits(), twelve, 7, 3), spare);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(*unitAt(testUnits(), spare + i), 20 + i);
    expectOnlyLists({{7, {twelve}}});
}

TEST_F(UnitAllocator, ExhaustionIsReportedAfterAGluingPass) {
    takeFromGap(testUnits().gapEnd - testUnits().gapStart);
    EXPECT_EQ(allocBlock(testUnits(), 37), 0u);
    EXPECT_EQ(testUnits().gluePasses, 1u);
    EXPECT_EQ(testUnits().glueCountdown, 1u << 17);
    EXPECT_EQ(allocContextUnit(testUnits()), 0u);
    EXPECT_EQ(testUnits().gluePasses, 1u);  // right after a pass: no second pass
}

TEST_F(UnitAllocator, GluingJoinsNeighboursOnDifferentLists) {
    const uint32_t a = takeFromGap(4);
    const uint32_t b = takeFromGap(6);
    const uint32_t c = takeFromGap(1);
    takeFromGap(testUnits().gapEnd - testUnits().gapStart);
    putOnList(testUnits(), c, 0);
    putOnList(testUnits(), b, 4);
    putOnList(testUnits(), a, 3);
    // 11 free units in a row: the fallback glues them and can serve 10 units.
    EXPECT_EQ(allocBlock(testUnits(), 6), a);
    expectOnlyLists({{0, {a + 10}}});
}

TEST(ModelMemory, SameSizeKeepsTheArenaOtherSizeReplacesIt) {
    ASSERT_TRUE(testEngine().holdArena(8));
    uint8_t* base = testEngine().arenaBase();
    base[0] = 0x5A;
    ASSERT_TRUE(testEngine().holdArena(8));
    EXPECT_EQ(testEngine().arenaBase(), base);
    EXPECT_EQ(testEngine().arenaBase()[0], 0x5A);
    ASSERT_TRUE(testEngine().holdArena(16));
    EXPECT_EQ(testEngine().arenaBytes(), 16u << 20);
    testEngine().releaseArena();
    EXPECT_EQ(testEngine().arenaBytes(), 0u);
    EXPECT_EQ(testEngine().arenaBase(), nullptr);
}

}  // namespace
