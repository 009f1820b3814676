// Context model and symbol coder: the worked examples as fixed states and bytes, rescaling, estimator periods and start tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/range_coder.h"
#include "engine/stream_coder.h"
#include "engine/symbol_coder.h"
#include "tests/support/stream_harness.h"

namespace {

// Drives the coding loops directly, a given number of symbols at a time.
class ModelDriver : public ::testing::Test {
protected:
    StreamBuffer* buffer = nullptr;
    FILE* file = nullptr;
    Bytes coded;

    void SetUp() override {
        initEngineTables();
        ASSERT_TRUE(testEngine().holdArena(8));
    }
    void TearDown() override {
        delete buffer;
        if (file != nullptr)
            std::fclose(file);
    }
    void beginEncoding(const Bytes& data, int order) {
        testContext().modelOrder = order;
        buffer = bufferFromBytes(data);
        startModel(testEngine(), buffer, testContext().modelOrder);
        coded.clear();
        startEncoding(testEngine().rangeCoder(), &coded);
    }
    // Codes the next `symbols` symbols (a new round of that length).
    void encodeNext(uint32_t symbols) {
        restartSymbolRound(testEngine().coder());
        testEngine().coder().symbolCountdown = symbols;
        encodeSymbols(testEngine(), buffer);
    }
    // Codes the rest and the end of the stream; returns the body.
    Bytes finishEncoding() {
        restartSymbolRound(testEngine().coder());
        encodeSymbols(testEngine(), buffer);
        flushEncoder(testEngine().rangeCoder());
        return coded;
    }
    void beginDecoding(const Bytes& body, int order) {
        testContext().modelOrder = order;
        delete buffer;
        buffer = new StreamBuffer(0, 128, nullptr);
        startModel(testEngine(), buffer, testContext().modelOrder);
        if (file != nullptr)
            std::fclose(file);
        file = fileFromBytes(body);
        startDecoding(testEngine().rangeCoder(), file);
    }
    void decodeNext(uint32_t symbols) {
        restartSymbolRound(testEngine().coder());
        testEngine().coder().symbolCountdown = symbols;
        decodeSymbols(testEngine(), buffer);
    }
    static ContextRecord* root() { return contextAt(testUnits(), testModel().root); }
    static ContextRecord* current() { return contextAt(testUnits(), testModel().currentContext); }
    static uint32_t textPosition(uint32_t contentOffset) { return testUnits().unitCount + 4 + contentOffset; }
};

TEST_F(ModelDriver, EmptyStreamBody) {
    beginEncoding(Bytes{}, 12);
    EXPECT_EQ(finishEncoding(), (Bytes{0xFF, 0x07, 0xE0, 0x1F, 0x00}));
}

TEST_F(ModelDriver, StartModelBuildsTheRoot) {
    beginEncoding(Bytes{}, 12);
    const ContextRecord* r = root();
    EXPECT_EQ(testModel().root, testUnits().unitCount);
    EXPECT_EQ(r->lastIndex, 255);
    EXPECT_EQ(r->flags, 0);
    EXPECT_EQ(r->totalFreq, 256);
    EXPECT_EQ(r->shorter, 0u);
    EXPECT_EQ(r->symbols, 40u);
    EXPECT_EQ(testUnits().gapStart, 40u + 128u);
    const SymbolRecord* records = symbolsOf(testUnits(), r);
    for (int s = 0; s < 256; ++s) {
        EXPECT_EQ(records[s].symbol, s);
        EXPECT_EQ(records[s].freq, 1);
        EXPECT_EQ(records[s].child, 0u);
    }
    EXPECT_EQ(testModel().orderDeficit, 12);
}

TEST_F(ModelDriver, FirstByteLeadsBackToTheRoot) {
    beginEncoding(bytesOf("aa"), 2);
    encodeNext(1);
    EXPECT_EQ(testModel().currentContext, testModel().root);
    const SymbolRecord* records = symbolsOf(testUnits(), root());
    EXPECT_EQ(records[0].symbol, 'a');
    EXPECT_EQ(records[0].freq, 5);
    EXPECT_EQ(records[0].child, textPosition(1));
    EXPECT_EQ(records[1].symbol, 0);     // the old record 0
    EXPECT_EQ(records['a'].symbol, 1);  // the old record 1
    EXPECT_EQ(root()->totalFreq, 260);
    EXPECT_EQ(testModel().orderDeficit, 2);
}

void expectStateAfterTwoA(uint32_t textAfterSecond) {
    const SymbolRecord* records = symbolsOf(testUnits(), contextAt(testUnits(), testModel().root));
    EXPECT_EQ(records[0].symbol, 'a');
    EXPECT_EQ(records[0].freq, 9);
    EXPECT_EQ(contextAt(testUnits(), testModel().root)->totalFreq, 264);
    ASSERT_EQ(records[0].child, testModel().currentContext);
    ContextRecord* x = contextAt(testUnits(), testModel().currentContext);
    EXPECT_EQ(x->lastIndex, 0);
    EXPECT_EQ(x->flags, 0x0C);
    EXPECT_EQ(x->shorter, testModel().root);
    EXPECT_EQ(singleOf(x)->symbol, 'a');
    EXPECT_EQ(singleOf(x)->freq, 0);
    EXPECT_EQ(singleOf(x)->child, textAfterSecond);
    EXPECT_EQ(testModel().orderDeficit, 1);
}

TEST_F(ModelDriver, SecondByteCreatesABinaryContextOnBothSides) {
    beginEncoding(bytesOf("aa"), 2);
    encodeNext(2);
    expectStateAfterTwoA(textPosition(2));
    const Bytes body = finishEncoding();

    beginDecoding(body, 2);
    decodeNext(2);
    expectStateAfterTwoA(textPosition(2));
    buffer->trimAndRewind();
    EXPECT_EQ(bytesFromBuffer(buffer), bytesOf("aa")) << "the decoder appended the two bytes";
}

// A binary context that escapes takes the new symbol in record 0 and keeps
// the old one in record 1 with its state turned into a frequency.
struct BinaryGrowthCase {
    uint8_t state;
    uint8_t oldFreq;
};

class BinaryGrowth : public ModelDriver, public ::testing::WithParamInterface<BinaryGrowthCase> {};

TEST_P(BinaryGrowth, StateBecomesFrequency) {
    beginEncoding(bytesOf("aab"), 2);
    encodeNext(2);
    const uint32_t x = testModel().currentContext;
    singleOf(contextAt(testUnits(), x))->freq = GetParam().state;
    encodeNext(1);
    const ContextRecord* c = contextAt(testUnits(), x);
    ASSERT_EQ(c->lastIndex, 1);
    const SymbolRecord* records = symbolsOf(testUnits(), c);
    EXPECT_EQ(records[0].symbol, 'b');
    EXPECT_EQ(records[0].freq, 1);  // q from f0 = 5 in a total of 268 and o = 26
    EXPECT_EQ(records[0].child, textPosition(3));
    EXPECT_EQ(records[1].symbol, 'a');
    EXPECT_EQ(records[1].freq, GetParam().oldFreq);
    EXPECT_EQ(c->totalFreq, GetParam().oldFreq + 1);
    EXPECT_EQ(c->flags, 0x0C | kFlagSymbolAdded);
    EXPECT_EQ(testModel().currentContext, testModel().root);
}

INSTANTIATE_TEST_SUITE_P(States, BinaryGrowth,
                         ::testing::Values(BinaryGrowthCase{0, 2}, BinaryGrowthCase{2, 8}, BinaryGrowthCase{20, 51}));

// A hand-made multi-symbol context below the root.
uint32_t makeContext(const std::vector<SymbolRecord>& records, uint8_t flags) {
    const uint32_t context = allocContextUnit(testUnits());
    ContextRecord* c = contextAt(testUnits(), context);
    const uint32_t units = static_cast<uint32_t>(records.size() + 1) / 2;
    c->symbols = allocBlock(testUnits(), g_classOfUnits[units - 1]);
    c->lastIndex = static_cast<uint8_t>(records.size() - 1);
    c->flags = flags;
    c->shorter = testModel().root;
    uint32_t total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        symbolsOf(testUnits(), c)[i] = records[i];
        total += records[i].freq;
    }
    c->totalFreq = static_cast<uint16_t>(total);
    return context;
}

TEST_F(ModelDriver, RescaleAtTheStreamOrderDropsSymbolsSeenOnce) {
    beginEncoding(Bytes{}, 12);
    const uint32_t context = makeContext({{'a', 1, 0}, {'b', 1, 0}, {'x', 124, 7}, {'c', 3, 0}}, kFlagHighLast);
    testModel().orderDeficit = 0;
    SymbolRecord* r = rescale(testEngine(), context, symbolsOf(testUnits(), contextAt(testUnits(), context)) + 2);
    const ContextRecord* c = contextAt(testUnits(), context);
    ASSERT_EQ(c->lastIndex, 1);
    const SymbolRecord* records = symbolsOf(testUnits(), c);
    EXPECT_EQ(r, records);
    EXPECT_EQ(records[0].symbol, 'x');
    EXPECT_EQ(records[0].freq, 62 + 2);  // halved, then the boost of 2
    EXPECT_EQ(records[0].child, 7u);
    EXPECT_EQ(records[1].symbol, 'c');
    EXPECT_EQ(records[1].freq, 1);
    EXPECT_EQ(c->totalFreq, 65);
    EXPECT_EQ(c->flags, kFlagHighLast | kFlagHighSymbol | kFlagRescaled);
}

TEST_F(ModelDriver, RescaleBelowTheStreamOrderKeepsEverySymbolAndCapsTheBoost) {
    beginEncoding(Bytes{}, 12);
    const uint32_t context = makeContext({{'a', 1, 0}, {'b', 1, 0}, {'x', 124, 7}, {'c', 3, 0}}, 0);
    testModel().orderDeficit = 1;
    rescale(testEngine(), context, symbolsOf(testUnits(), contextAt(testUnits(), context)) + 2);
    const ContextRecord* c = contextAt(testUnits(), context);
    ASSERT_EQ(c->lastIndex, 3);
    const SymbolRecord* records = symbolsOf(testUnits(), c);
    // x: 62 + 30 (the boost (124*66 - 129*62 + 4) / 5 + 2 = 40, capped); c: 2; a, b: 1, in descending order.
    EXPECT_EQ(records[0].symbol, 'x');
    EXPECT_EQ(records[0].freq, 92);
    EXPECT_EQ(records[1].symbol, 'c');
    EXPECT_EQ(records[1].freq, 2);
    EXPECT_EQ(records[2].symbol, 'a');
    EXPECT_EQ(records[3].symbol, 'b');
    EXPECT_EQ(c->totalFreq, 96);
}

TEST_F(ModelDriver, RescaleThatLeavesOneSymbolMakesABinaryContext) {
    beginEncoding(Bytes{}, 12);
    const uint32_t context = makeContext({{'q', 1, 0}, {'x', 124, 9}}, kFlagHighLast);
    const uint32_t array = contextAt(testUnits(), context)->symbols;
    testModel().orderDeficit = 0;
    SymbolRecord* r = rescale(testEngine(), context, symbolsOf(testUnits(), contextAt(testUnits(), context)) + 1);
    ContextRecord* c = contextAt(testUnits(), context);
    EXPECT_EQ(c->lastIndex, 0);
    EXPECT_EQ(r, singleOf(c));
    EXPECT_EQ(singleOf(c)->symbol, 'x');
    EXPECT_EQ(singleOf(c)->freq, 15);
    EXPECT_EQ(singleOf(c)->child, 9u);
    EXPECT_EQ(c->flags, kFlagHighLast | kFlagHighSymbol);
    EXPECT_TRUE(unitIsFree(testUnits(), array));
}

// A long array (the short contexts of binary data) in an order unrelated to its
// frequencies, with many equal halved frequencies: rescaling leaves it in
// descending order of the halved frequencies, equal ones in their old order,
// below the stream order and at it (where the records halved to 0 are cut off).
TEST_F(ModelDriver, RescaleOfALongArrayKeepsEqualFrequenciesInTheirOrder) {
    for (int32_t deficit : {1, 0}) {
        SCOPED_TRACE(deficit);
        beginEncoding(Bytes{}, 12);
        std::vector<SymbolRecord> records;
        for (uint32_t i = 0; i < 200; ++i)
            records.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(1 + (i * 37) % 23), i + 100});
        records[150].freq = 124;
        const uint32_t context = makeContext(records, 0);
        testModel().orderDeficit = deficit;
        // Expected: the found record first, then the halving, then a stable sort.
        std::vector<SymbolRecord> expected;
        expected.push_back(records[150]);
        expected.back().freq = 62;
        for (uint32_t i = 0; i < 200; ++i) {
            if (i == 150)
                continue;
            expected.push_back(records[i]);
            expected.back().freq = static_cast<uint8_t>((records[i].freq + deficit) >> 1);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const SymbolRecord& a, const SymbolRecord& b) { return a.freq > b.freq; });
        while (expected.back().freq == 0)
            expected.pop_back();
        rescale(testEngine(), context, symbolsOf(testUnits(), contextAt(testUnits(), context)) + 150);
        const ContextRecord* c = contextAt(testUnits(), context);
        ASSERT_EQ(c->lastIndex + 1u, expected.size());
        const SymbolRecord* got = symbolsOf(testUnits(), c);
        EXPECT_EQ(got[0].symbol, 150);
        for (size_t i = 1; i < expected.size(); ++i) {
            EXPECT_EQ(got[i].symbol, expected[i].symbol) << "record " << i;
            EXPECT_EQ(got[i].freq, expected[i].freq) << "record " << i;
            EXPECT_EQ(got[i].child, expected[i].child) << "record " << i;
        }
    }
}

// A long array already in descending order after the halving keeps it; one
// whose only record out of order is the last still has it sorted into place.
TEST_F(ModelDriver, RescaleOfALongOrderedArraySortsOnlyWhatIsOutOfOrder) {
    for (bool lastOutOfOrder : {false, true}) {
        SCOPED_TRACE(lastOutOfOrder);
        beginEncoding(Bytes{}, 12);
        std::vector<SymbolRecord> records;
        records.push_back({0, 124, 100});
        for (uint32_t i = 1; i < 120; ++i)
            records.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(100 - i * 2 / 3), i + 100});
        if (lastOutOfOrder)
            records.back().freq = 90;
        const uint32_t context = makeContext(records, 0);
        testModel().orderDeficit = 1;
        std::vector<SymbolRecord> expected = records;
        expected[0].freq = 62;
        for (size_t i = 1; i < expected.size(); ++i)
            expected[i].freq = static_cast<uint8_t>((expected[i].freq + 1) >> 1);
        std::stable_sort(expected.begin() + 1, expected.end(),
                         [](const SymbolRecord& a, const SymbolRecord& b) { return a.freq > b.freq; });
        rescale(testEngine(), context, symbolsOf(testUnits(), contextAt(testUnits(), context)));
        const ContextRecord* c = contextAt(testUnits(), context);
        ASSERT_EQ(c->lastIndex + 1u, expected.size());
        const SymbolRecord* got = symbolsOf(testUnits(), c);
        EXPECT_EQ(got[0].symbol, 0);
        for (size_t i = 1; i < expected.size(); ++i) {
            EXPECT_EQ(got[i].symbol, expected[i].symbol) << "record " << i;
            EXPECT_EQ(got[i].freq, expected[i].freq) << "record " << i;
            EXPECT_EQ(got[i].child, expected[i].child) << "record " << i;
        }
    }
}

// "xa" and "a" both hold {b, d}: coding 'c' after "xa" escapes from "xa", passes "a"
// without coding anything (all its symbols are excluded) and finds 'c' at the root. The
// passed context still gets an escape-history entry: the escape frequency of "xa"
// (7, worked out by a separate model of the coder).
TEST_F(ModelDriver, ContextWithEveryRecordExcludedIsPassedWithThePreviousEscape) {
    const Bytes data = bytesOf("xabxadxabxadxac");
    beginEncoding(data, 2);
    encodeNext(static_cast<uint32_t>(data.size() - 1));
    const uint32_t m = testModel().currentContext;
    const uint32_t a = current()->shorter;
    ASSERT_EQ(current()->lastIndex, 1);
    ASSERT_EQ(contextAt(testUnits(), a)->lastIndex, 1);
    ASSERT_EQ(testModel().escapeBase, 0);
    const uint16_t aTotal = contextAt(testUnits(), a)->totalFreq;
    testModel().escapeHistory[0] = testModel().escapeHistory[1] = 0;
    encodeNext(1);
    EXPECT_EQ(testModel().escapeHistory[0], 7);
    EXPECT_EQ(testModel().escapeHistory[1], 7);
    // Both escaped contexts took 'c' into record 0 (q = 1 each).
    EXPECT_EQ(symbolsOf(testUnits(), contextAt(testUnits(), m))[0].symbol, 'c');
    EXPECT_EQ(symbolsOf(testUnits(), contextAt(testUnits(), a))[0].symbol, 'c');
    EXPECT_EQ(contextAt(testUnits(), a)->totalFreq, aTotal + 1);
    EXPECT_EQ(testModel().currentContext, testModel().root);
}

// The end of the stream escapes from the current context down to the root: every
// context it leaves writes an escape-history entry, and the model stays as it was.
TEST_F(ModelDriver, EndOfStreamWritesEscapeHistoryButLeavesTheModel) {
    const Bytes data = bytesOf("abcabcabdabc");
    beginEncoding(data, 3);
    encodeNext(static_cast<uint32_t>(data.size()));
    const int32_t deficit = testModel().orderDeficit;
    ASSERT_LT(deficit, 3);
    const uint32_t context = testModel().currentContext;
    uint8_t* const low = unitAt(testUnits(), 1);
    const Bytes lowUnits(low, unitAt(testUnits(), testUnits().gapStart));
    const Bytes highUnits(unitAt(testUnits(), testUnits().gapEnd), unitAt(testUnits(), testUnits().unitCount + 1));
    for (int i = deficit; i < 3; ++i)
        testModel().escapeHistory[i] = 0xABCD;
    finishEncoding();
    EXPECT_EQ(testModel().orderDeficit, 3);
    for (int i = deficit; i < 3; ++i)
        EXPECT_NE(testModel().escapeHistory[i], 0xABCD) << i;
    EXPECT_EQ(testModel().currentContext, context);
    EXPECT_TRUE(Bytes(low, unitAt(testUnits(), testUnits().gapStart)) == lowUnits);
    EXPECT_TRUE(Bytes(unitAt(testUnits(), testUnits().gapEnd), unitAt(testUnits(), testUnits().unitCount + 1)) ==
                highUnits);
}

TEST(EscapeEstimator, PeriodUpdates) {
    struct Case {
        EscapeEstimator before;
        EscapeEstimator after;
    };
    const Case cases[] = {
        {{9000, 3, 0}, {9000, 3, 8}},      // large sum, small shift: kept, countdown 1 << 3
        {{9000, 6, 0}, {4500, 5, 32}},     // large sum, shift above 5: halved
        {{40000, 3, 0}, {0x8000, 3, 8}},   // cut to 0x8000
        {{5000, 4, 0}, {5000, 4, 16}},     // 4097..8191: only the countdown
        {{100, 3, 0}, {232, 4, 24}},       // small sum: doubled plus 32, countdown 3 << 3
        {{100, 7, 0}, {232, 8, 128}},      // 3 << 7 truncated to 8 bits
        {{100, 8, 0}, {132, 8, 0}},        // shift 8: +32, next update 256 uses later
        {{4096, 5, 0}, {8224, 6, 96}},
    };
    for (const Case& c : cases) {
        EscapeEstimator e = c.before;
        updateEscapePeriod(e);
        EXPECT_EQ(e.sum, c.after.sum) << c.before.sum << "/" << int(c.before.shift);
        EXPECT_EQ(e.shift, c.after.shift) << c.before.sum << "/" << int(c.before.shift);
        EXPECT_EQ(e.countdown, c.after.countdown) << c.before.sum << "/" << int(c.before.shift);
    }
}

TEST(SymbolCoderTables, StartValues) {
    initEngineTables();
    resetSymbolCoder(testEngine().coder());
    EXPECT_EQ(testEngine().coder().binaryTable[0][0], 736);
    EXPECT_EQ(testEngine().coder().binaryTable[11][0], 8134);
    EXPECT_EQ(testEngine().coder().binaryTable[0][63], 6784);
    EXPECT_EQ(testEngine().coder().binaryTable[11][63], 8181);
    const uint16_t topRows[15] = {256, 512, 768, 1152, 1536, 1920, 2304, 2816, 3456, 4096, 4736, 5504, 6144, 6784, 7424};
    for (int r = 0; r < 15; ++r)
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(testEngine().coder().topTable[r][j], topRows[r]) << r;
    const uint16_t sums[12] = {72, 80, 96, 120, 184, 288, 464, 712, 1080, 1696, 2000, 720};
    for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(testEngine().coder().firstEscape[r][63].sum, sums[r]);
        EXPECT_EQ(testEngine().coder().maskedEscape[r][31].sum, sums[r]);
        EXPECT_EQ(testEngine().coder().firstEscape[r][0].shift, 3);
        EXPECT_EQ(testEngine().coder().maskedEscape[r][0].countdown, 14);
    }
    EXPECT_EQ(testEngine().coder().symbolCountdown, kSymbolsPerRound);
}

}  // namespace
