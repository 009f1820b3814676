// Tree pruning: what the walk keeps of a hand-built tree, and round trips through the undo of a half-finished update.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tests/support/stream_harness.h"

namespace {

// Fixture for tests that build a context tree by hand, run one walk over it and check which units
// were freed and what the kept records hold. start() has to come before the builders, because they
// hang their contexts from the root it sets up. A builder only stores the link to the shorter
// context; the test itself stores the new index as a child in the parent's record.
class TreePruning : public ::testing::Test {
protected:
    // Owned by the fixture. It stays null until start(), so a test that ends in SetUp() still
    // tears down cleanly; a second start() in one test would leak the first buffer.
    StreamBuffer* buffer = nullptr;

    void SetUp() override {
        initEngineTables();
        ASSERT_TRUE(testEngine().holdArena(8));
    }
    void TearDown() override { delete buffer; }
    void start(int order) {
        testContext().modelOrder = order;
        buffer = bufferFromBytes(Bytes(64, 'z'));
        startModel(testEngine(), buffer, testContext().modelOrder);
    }
    // An index past the last unit, so it cannot be taken for a context; as a child it stands for a
    // position in the text.
    static uint32_t text() { return testUnits().unitCount + 10; }
    static SymbolRecord* rootRecord(uint8_t symbol) {
        return findSymbol(testUnits(), contextAt(testUnits(), testModel().root), symbol);
    }

    // A binary context has no array: its one record sits in the context itself, and the record's
    // frequency field holds the state.
    static uint32_t binary(uint32_t shorter, uint8_t symbol, uint8_t state, uint32_t child) {
        const uint32_t context = allocContextUnit(testUnits());
        ContextRecord* c = contextAt(testUnits(), context);
        c->lastIndex = 0;
        c->flags = 0;
        *singleOf(c) = SymbolRecord{symbol, state, child};
        c->shorter = shorter;
        return context;
    }
    // Needs at least one record, since an empty list would make units - 1 wrap around. A total of
    // 0 means the sum of the frequencies; another value lets a test set the total apart from them.
    static uint32_t multi(uint32_t shorter, const std::vector<SymbolRecord>& records, uint16_t total = 0) {
        const uint32_t context = allocContextUnit(testUnits());
        ContextRecord* c = contextAt(testUnits(), context);
        // Two records fit in a unit, rounded up: 3 or 4 records take 2 units.
        const uint32_t units = static_cast<uint32_t>(records.size() + 1) / 2;
        c->symbols = allocBlock(testUnits(), g_classOfUnits[units - 1]);
        c->lastIndex = static_cast<uint8_t>(records.size() - 1);
        // Both flags start set, so that a test can see which of them the walk clears.
        c->flags = kFlagRescaled | kFlagSymbolAdded;
        c->shorter = shorter;
        uint32_t sum = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            symbolsOf(testUnits(), c)[i] = records[i];
            sum += records[i].freq;
        }
        c->totalFreq = static_cast<uint16_t>(total != 0 ? total : sum);
        return context;
    }
    // A binary context at depth d that survives the walk with child 0 (its leaf below is removed).
    static uint32_t survivor(uint32_t shorter, uint8_t symbol) {
        const uint32_t context = binary(shorter, symbol, 3, 0);
        singleOf(contextAt(testUnits(), context))->child = binary(context, 'L', 1, text());
        return context;
    }
    // Ask right after the walk: a later allocation could take the freed unit again.
    static bool removed(uint32_t context) { return unitIsFree(testUnits(), context); }
};

TEST_F(TreePruning, BinaryContextLeadingIntoTheTextIsRemoved) {
    start(12);
    const uint32_t c = binary(testModel().root, 'A', 5, text());
    rootRecord('A')->child = c;
    pruneTree(testEngine(), testModel().root, 0);
    EXPECT_TRUE(removed(c));
    EXPECT_EQ(rootRecord('A')->child, 0u);
}

// Removal climbs from the far end. Depth 10 goes because it leads into the text, which leaves
// depth 9 without a child and too deep to stay; depth 8 also loses its child but is kept with 0.
TEST_F(TreePruning, BinaryChainKeepsDepthsBelowNine) {
    start(12);
    std::vector<uint32_t> chain;
    uint32_t parent = testModel().root;
    for (int depth = 1; depth <= 10; ++depth) {
        const uint32_t c = binary(parent, 'B', 2, 0);
        // The first link hangs from the root, whose record is found by symbol; each later parent
        // is binary and has just one record.
        if (depth == 1)
            rootRecord('B')->child = c;
        else
            singleOf(contextAt(testUnits(), parent))->child = c;
        chain.push_back(c);
        parent = c;
    }
    singleOf(contextAt(testUnits(), chain.back()))->child = text();
    pruneTree(testEngine(), testModel().root, 0);
    for (int depth = 1; depth <= 8; ++depth)
        EXPECT_FALSE(removed(chain[depth - 1])) << "depth " << depth;
    EXPECT_TRUE(removed(chain[8]));  // depth 9: its child was removed
    EXPECT_TRUE(removed(chain[9]));  // depth 10: leads into the text
    EXPECT_EQ(singleOf(contextAt(testUnits(), chain[7]))->child, 0u);
    EXPECT_EQ(singleOf(contextAt(testUnits(), chain[6]))->child, chain[7]);
}

TEST_F(TreePruning, MultiSymbolContextLeadingOnlyIntoTheTextIsRemovedWithItsArray) {
    start(12);
    const uint32_t top = binary(testModel().root, 'C', 4, 0);
    rootRecord('C')->child = top;
    const uint32_t m = multi(top, {{'a', 3, text()}, {'b', 2, text() + 1}, {'c', 1, 0}});
    singleOf(contextAt(testUnits(), top))->child = m;
    // Read before the walk, which frees the context that holds this index.
    const uint32_t array = contextAt(testUnits(), m)->symbols;
    pruneTree(testEngine(), testModel().root, 0);
    EXPECT_TRUE(removed(m));
    EXPECT_TRUE(unitIsFree(testUnits(), array));
    EXPECT_FALSE(removed(top));  // depth 1 keeps it with child 0
    EXPECT_EQ(singleOf(contextAt(testUnits(), top))->child, 0u);
}

struct HalvingCase {
    uint16_t total;
    bool halved;
};

class TreePruningHalving : public TreePruning, public ::testing::WithParamInterface<HalvingCase> {};

// The record 's' leads into the text and is dropped, leaving three. Frequencies are halved
// rounding up, so 15 becomes 8, and the new total is the sum of what is kept: 10 + 12 + 15 = 37,
// or 5 + 6 + 8 = 19.
TEST_P(TreePruningHalving, OnlyWhenTheTotalExceeds19PerKeptRecordMinusOne) {
    start(12);
    const uint32_t m =
        multi(testModel().root, {{'p', 10, 0}, {'s', 1, text()}, {'q', 12, 0}, {'r', 15, 0}}, GetParam().total);
    rootRecord('D')->child = m;
    std::vector<uint32_t> children;
    // Index 1 is 's', which keeps its text child.
    for (int i : {0, 2, 3}) {
        const uint32_t child = survivor(m, static_cast<uint8_t>('0' + i));
        symbolsOf(testUnits(), contextAt(testUnits(), m))[i].child = child;
        children.push_back(child);
    }
    pruneTree(testEngine(), testModel().root, 0);
    ASSERT_FALSE(removed(m));
    const ContextRecord* c = contextAt(testUnits(), m);
    ASSERT_EQ(c->lastIndex, 2);
    const SymbolRecord* records = symbolsOf(testUnits(), c);
    const bool h = GetParam().halved;
    EXPECT_EQ(records[0].symbol, 'p');
    EXPECT_EQ(records[1].symbol, 'q');
    EXPECT_EQ(records[2].symbol, 'r');
    EXPECT_EQ(records[0].freq, h ? 5 : 10);
    EXPECT_EQ(records[1].freq, h ? 6 : 12);
    EXPECT_EQ(records[2].freq, h ? 8 : 15);
    EXPECT_EQ(c->totalFreq, h ? 19 : 37);
    // multi() set the rescaled flag, so the unhalved case shows that the walk clears it; the high
    // symbol flag was not set before and comes from the walk.
    EXPECT_EQ(c->flags, kFlagHighSymbol | kFlagSymbolAdded | (h ? kFlagRescaled : 0));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].child, children[i]);
        EXPECT_EQ(singleOf(contextAt(testUnits(), children[i]))->child, 0u);
    }
}

// Three kept records give a limit of 19 * 2 = 38: a total of 38 does not exceed it, 39 does.
INSTANTIATE_TEST_SUITE_P(Totals, TreePruningHalving, ::testing::Values(HalvingCase{38, false}, HalvingCase{39, true}));

// The last record moves from the array into the context, and its frequency becomes a state: 19 /
// 32 is 0 in integer division, so 2 remains. Both flags set by multi() are gone.
TEST_F(TreePruning, SingleRemainingRecordTurnsTheContextBinary) {
    start(12);
    const uint32_t m = multi(testModel().root, {{'y', 20, text()}, {'x', 20, 0}}, 40);
    rootRecord('E')->child = m;
    const uint32_t child = survivor(m, 'x');
    symbolsOf(testUnits(), contextAt(testUnits(), m))[1].child = child;
    const uint32_t array = contextAt(testUnits(), m)->symbols;
    pruneTree(testEngine(), testModel().root, 0);
    const ContextRecord* c = contextAt(testUnits(), m);
    ASSERT_EQ(c->lastIndex, 0);
    EXPECT_EQ(singleOf(contextAt(testUnits(), m))->symbol, 'x');
    EXPECT_EQ(singleOf(contextAt(testUnits(), m))->freq, 2);  // (20 - 1) / (40 - 20 + 12) + 2
    EXPECT_EQ(singleOf(contextAt(testUnits(), m))->child, child);
    EXPECT_EQ(c->flags, kFlagHighSymbol);
    EXPECT_TRUE(unitIsFree(testUnits(), array));
}

// With order 2, the context at depth 2 keeps its records but loses even children that are real
// contexts.
TEST_F(TreePruning, ContextsAtTheStreamOrderLoseTheirChildren) {
    start(2);
    const uint32_t top = binary(testModel().root, 'F', 6, 0);
    rootRecord('F')->child = top;
    const uint32_t slide1 = binary(testModel().root, 'u', 1, 0);
    const uint32_t slide2 = binary(testModel().root, 'v', 1, 0);
    const uint32_t m = multi(top, {{'u', 4, slide1}, {'v', 3, slide2}});
    singleOf(contextAt(testUnits(), top))->child = m;
    pruneTree(testEngine(), testModel().root, 0);
    const ContextRecord* c = contextAt(testUnits(), m);
    ASSERT_FALSE(removed(m));
    ASSERT_EQ(c->lastIndex, 1);
    EXPECT_EQ(symbolsOf(testUnits(), c)[0].child, 0u);
    EXPECT_EQ(symbolsOf(testUnits(), c)[1].child, 0u);
    EXPECT_EQ(symbolsOf(testUnits(), c)[0].freq, 4);  // nothing dropped: frequencies stay
    EXPECT_FALSE(removed(top));
}

// The root is exempt from dropping: the record of 'T' stays and only its child is cleared. Records
// change places, so look them up by symbol, not by position.
TEST_F(TreePruning, RootKeepsEveryRecordAndNoTextPositionIsLeft) {
    start(12);
    rootRecord('T')->child = text();
    const uint32_t kept = survivor(testModel().root, 'K');
    rootRecord('K')->child = kept;
    pruneTree(testEngine(), testModel().root, 0);
    const ContextRecord* r = contextAt(testUnits(), testModel().root);
    EXPECT_EQ(r->lastIndex, 255);
    EXPECT_EQ(r->totalFreq, 256);
    EXPECT_EQ(rootRecord('T')->child, 0u);
    EXPECT_EQ(rootRecord('K')->child, kept);
    EXPECT_EQ(symbolsOf(testUnits(), r)[0].symbol, 'K');  // records leading to contexts move to the front
}

}  // namespace

namespace {

// An update that extended binary contexts M and S (M -> S -> X) with a new
// symbol and then failed on X: the undo makes M and S binary again.
TEST_F(TreePruning, RecoveryUndoesBinaryContextsExtendedBeforeTheFailure) {
    // Built from the shortest up, as each context stores the index of the next shorter one.
    start(12);
    const uint32_t x = binary(testModel().root, 'y', 4, 0);
    const uint32_t s = binary(x, 'y', 6, 0);
    const uint32_t m = binary(s, 'y', 9, 0);
    std::vector<uint32_t> arrays;
    // Imitates the extension: the old record moves to slot 1 of a one-unit array, the new symbol
    // takes slot 0, and the total is 37 + 3 = 40. The single record must be copied out before the
    // array fields are written.
    for (uint32_t ci : {m, s}) {
        ContextRecord* c = contextAt(testUnits(), ci);
        const uint32_t block = allocBlock(testUnits(), 0);
        SymbolRecord* records = reinterpret_cast<SymbolRecord*>(unitAt(testUnits(), block));
        records[1] = *singleOf(c);
        records[1].freq = 37;  // the old state turned into a frequency
        records[0] = SymbolRecord{'n', 3, text()};
        c->symbols = block;
        c->totalFreq = 40;
        c->lastIndex = 1;
        c->flags = kFlagHighLast | kFlagHighSymbol | kFlagSymbolAdded;
        arrays.push_back(block);
    }
    testModel().currentContext = m;
    testModel().orderDeficit = 0;
    // The undo starts at the current context M, follows the shorter links through S and stops at
    // X, which was never extended.
    recoverMemory(testEngine(), x);
    for (uint32_t ci : {m, s}) {
        const ContextRecord* c = contextAt(testUnits(), ci);
        EXPECT_EQ(c->lastIndex, 0);
        EXPECT_EQ(singleOf(contextAt(testUnits(), ci))->symbol, 'y');
        // The state is computed from the frequency, not restored: both contexts get 37 >> 2 = 9,
        // although S began with 6.
        EXPECT_EQ(singleOf(contextAt(testUnits(), ci))->freq, 37 >> 2);
        EXPECT_EQ(c->flags, kFlagHighLast | kFlagHighSymbol);
    }
    for (uint32_t block : arrays)
        EXPECT_TRUE(unitIsFree(testUnits(), block));
    // The model is back at the root, with the deficit raised from 0 to the full order of 12.
    EXPECT_EQ(testModel().currentContext, testModel().root);
    EXPECT_EQ(testModel().orderDeficit, 12);
    EXPECT_EQ(testModel().escapeBase, 12);
    EXPECT_EQ(testModel().exhausted, 1u);
    EXPECT_EQ(testUnits().gluePasses, 0u);
    EXPECT_EQ(testUnits().glueCountdown, 0u);
}

}  // namespace
