// Tests of the branch-target model: short and long branch codes, the pair and the target list, the delayed queue, the branch test.
#include "tricks/exe/branch_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/stream_buffer.h"
#include "tests/exe/exe_test_support.h"

namespace {

// A model with its two streams; instructions are recorded one by one, and a
// branch is queued right after the instruction that holds it.
struct Model {
    std::unique_ptr<StreamBuffer> longStream{new StreamBuffer(64, 4, nullptr)};
    std::unique_ptr<StreamBuffer> shortStream{new StreamBuffer(64, 12, nullptr)};
    BranchModel* m = newBranchModel(longStream.get(), shortStream.get());
    ~Model() { deleteBranchModel(m); }

    // Instructions of two bytes at 0, 2, 4, ... up to (not including) `end`.
    void recordUpTo(int32_t end) {
        for (; next < end; next += 2)
            notePosition(*m, next);
    }
    void shortJump(int32_t target) {  // at the next position, 2 bytes
        const int32_t at = next;
        notePosition(*m, at);
        next = at + 2;
        queueBranch(*m, at + 2, false, target - (at + 2));
    }
    void longJump(int32_t target) {  // E9 rel32 at the next position, 5 bytes
        const int32_t at = next;
        notePosition(*m, at);
        next = at + 5;
        queueBranch(*m, at + 5, true, target - (at + 5));
    }
    Bytes shortCodes() { return Bytes(shortStream->begin(), shortStream->cursor); }
    Bytes longRecords() { return Bytes(longStream->begin(), longStream->cursor); }
    int32_t next = 0;
};

TEST(BranchModel, JumpToTheNextInstructionIsRaw) {
    Model x;
    x.recordUpTo(100);
    x.shortJump(102);  // EB 00
    x.recordUpTo(200);
    flushBranches(*x.m);
    EXPECT_EQ(x.shortCodes(), Bytes({0x20, 0xA0}));
    EXPECT_EQ(x.m->misses, 1u);
    EXPECT_EQ(x.m->hits, 0);
}

TEST(BranchModel, JumpToItselfIsRaw) {
    Model x;
    x.recordUpTo(100);
    x.shortJump(100);  // 74 FE
    x.recordUpTo(200);
    flushBranches(*x.m);
    EXPECT_EQ(x.shortCodes(), Bytes({0x20, 0x9E}));
}

TEST(BranchModel, ForwardOverThreeInstructionsThenPairCodes) {
    Model x;
    x.recordUpTo(100);
    x.shortJump(108);  // over 102, 104, 106
    x.recordUpTo(120);
    x.shortJump(108);  // the same target: lastTarget
    x.recordUpTo(140);
    x.shortJump(130);  // a new target
    x.recordUpTo(160);
    x.shortJump(108);  // the one before: prevTarget, the pair swaps
    x.recordUpTo(200);
    flushBranches(*x.m);
    const Bytes codes = x.shortCodes();
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0], 0xA3);
    EXPECT_EQ(codes[1], 0xA0);
    EXPECT_EQ(codes[2], (160 + (65 - 71)) & 0xFF);  // index of 130 minus index of 142
    EXPECT_EQ(codes[3], 0x9F);
    EXPECT_EQ(x.m->lastTarget, 108);
    EXPECT_EQ(x.m->prevTarget, 130);
    EXPECT_EQ(x.m->hits, 2);
}

TEST(BranchModel, LongJumpThousandInstructionsBack) {
    Model x;
    x.recordUpTo(3000);   // indexes 0..1499
    x.longJump(1002);     // index 501 = base's index 1501 - 1000
    x.recordUpTo(3100);
    x.longJump(1002);     // the target just used
    x.recordUpTo(3200);
    flushBranches(*x.m);
    EXPECT_EQ(x.longRecords(), Bytes({0x40, 0x4E, 0xFF, 0x00, 0x04, 0x0B, 0x0F, 0x12, 0x15, 0x1B, 0x40, 0x41}));
    EXPECT_EQ(x.m->hits, 1);
}

TEST(BranchModel, LongJumpIntoAnInstructionIsAbsolute) {
    struct Case {
        int32_t target;
        uint32_t misses;
    } cases[] = {{9001, 1}, {20002, 0}};  // displacements -1004 and 9997
    for (const Case& c : cases) {
        Model x;
        x.recordUpTo(10000);
        x.longJump(c.target);
        x.recordUpTo(30000);
        flushBranches(*x.m);
        Bytes expected = {0x40, 0x4E, 0xFE};
        for (int j = 0; j < 16; ++j)
            expected.push_back(static_cast<uint8_t>(80 + 4 * j + ((c.target >> (30 - 2 * j)) & 3)));
        EXPECT_EQ(x.longRecords(), expected) << c.target;
        EXPECT_EQ(x.m->misses, c.misses) << c.target;
    }
}

TEST(BranchModel, LongJumpOf150FeedsThePair) {
    Model x;
    x.recordUpTo(100);
    x.longJump(255);  // base 105, displacement 150
    x.recordUpTo(300);
    x.shortJump(255);
    x.recordUpTo(400);
    flushBranches(*x.m);
    EXPECT_EQ(x.m->lastTarget, 255);
    EXPECT_EQ(x.shortCodes(), Bytes({0xA0}));
}

TEST(BranchModel, BranchesWaitUntilThePassIsFarEnoughAhead) {
    Model x;
    x.recordUpTo(100);
    x.shortJump(90);
    x.recordUpTo(102 + 8192);  // last recorded: 8292 = base + 8190
    EXPECT_TRUE(x.shortCodes().empty());
    notePosition(*x.m, 102 + 8191);
    EXPECT_EQ(x.shortCodes().size(), 1u);
}

TEST(BranchModel, FlushResolvesBranchesNearTheEnd) {
    Model x;
    x.recordUpTo(100);
    x.shortJump(110);  // a target past the last recorded position
    flushBranches(*x.m);
    EXPECT_EQ(x.m->head, static_cast<int32_t>(x.m->tail));
    // Virtual positions 101, 102, ... were recorded one by one: the base 102
    // got index 52 and the target 110 index 60.
    EXPECT_EQ(x.shortCodes(), Bytes({160 + 8}));
}

TEST(BranchModel, BranchTestThresholds) {
    struct Case {
        int32_t hits;
        uint32_t misses;
        bool passes;
    } cases[] = {{76, 0, true}, {75, 0, false}, {80, 1, false}, {81, 1, true}};
    for (const Case& c : cases) {
        Model x;
        x.m->hits = c.hits;
        x.m->misses = c.misses;
        EXPECT_EQ(passesBranchTest(*x.m), c.passes) << c.hits << " " << c.misses;
    }
}

}  // namespace
