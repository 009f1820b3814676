// Tests of word coding: code forms, hash buckets, literals, the byte pairs, damaged input and round trips.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <memory>

#include "tests/text/text_test_support.h"
#include "tests/text/word_test_dictionary.h"

namespace {

// Checks word coding byte by byte against known dictionaries, then that decoding restores the text
// and that damaged input stops with the fatal error. A word's code follows from its index: the
// lowest indices take one byte from 64 upwards, later ones two bytes and then four. Large-index
// tests share one dictionary, built on the first call of fortyThousand and kept in this global, so
// they can run in any order; the others build small ones of their own. Whatever may end in the
// fatal error runs in a child process, because that error ends the process.
std::unique_ptr<TestDictionary> g_forty;  // 40,000 synthetic words, shared by the tests below

// The reference stays valid for later tests because nothing resets g_forty once it is set. When a
// child process makes the first call, only the child's copy is built and the parent still has
// none.
WordDictionary& fortyThousand() {
    if (!g_forty)
        g_forty.reset(new TestDictionary(syntheticWords(40000)));
    return g_forty->dictionary;
}

Bytes wordBytes(int index) { return bytesOf(syntheticWord(index)); }

struct WorkedCode {
    int index;
    Bytes code;
};

TEST(WordCodes, WorkedCodesOfAFortyThousandWordDictionary) {
    WordDictionary& dictionary = fortyThousand();
    ASSERT_EQ(dictionary.shortCodes, 149);
    // With 149 short codes, 64..212 are whole codes, 213..252 lead two-byte codes and 253 leads
    // four-byte codes; trail bytes run over the 190 values 64..253. Index 7748 is 7599 = 39 * 190
    // + 189 past the short codes, giving 213 + 39 = 252 and 64 + 189 = 253. Index 39999 is 32250 =
    // 169 * 190 + 140 past the first 7749, giving 233 and 204 before the closing 254.
    const WorkedCode cases[] = {
        {0, {64}},
        {148, {212}},
        {149, {213, 64}},
        {7748, {252, 253}},
        {7749, {253, 64, 64, 254}},
        {39999, {253, 233, 204, 254}},
    };
    for (const WorkedCode& c : cases) {
        SCOPED_TRACE(c.index);
        uint8_t code[4];
        const int length = putWordCode(code, c.index, dictionary.shortCodes);
        EXPECT_EQ(Bytes(code, code + length), c.code);
        // The same code from the coder, and back.
        EXPECT_EQ(encodeWordsOf(dictionary, wordBytes(c.index)), c.code);
        EXPECT_EQ(decodeWordsOf(dictionary, c.code), wordBytes(c.index));
    }
}

TEST(WordCodes, ThreeWordText) {
    WordDictionary& dictionary = fortyThousand();
    Bytes text = wordBytes(0);
    text.push_back(' ');
    const Bytes second = wordBytes(500);
    text.insert(text.end(), second.begin(), second.end());
    const Bytes coded = encodeWordsOf(dictionary, text);
    // The space is copied as it stands. Index 500 is 351 = 1 * 190 + 161 past the short codes,
    // hence 213 + 1 and 64 + 161.
    EXPECT_EQ(coded, (Bytes{64, 32, 214, 225}));
    EXPECT_EQ(decodeWordsOf(dictionary, coded), text);
}

TEST(WordCodes, EveryIndexOfAFullDictionaryRoundTrips) {
    // Each index codes to its own code and decodes back to its word; the
    // words are separated by single spaces.
    WordDictionary& dictionary = fortyThousand();
    Bytes text;
    for (int i = 0; i < 40000; ++i) {
        const Bytes word = wordBytes(i);
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(' ');
    }
    const Bytes coded = encodeWordsOf(dictionary, text);
    // 40000 spaces, 149 one-byte codes, 40 * 190 = 7600 two-byte codes and four bytes for each of
    // the other 32251 words, 184353 bytes in all.
    EXPECT_EQ(coded.size(), 40000u + 149 + 7600 * 2 + (40000 - 7749) * 4);
    EXPECT_EQ(decodeWordsOf(dictionary, coded), text);
}

TEST(WordCodes, ShortCodesSwitchBetween191And192Words) {
    // Up to 191 words fit the single bytes 64..254. One word more needs longer codes, so the short
    // codes drop to 150 to free lead bytes.
    EXPECT_EQ(shortCodesFor(191), 191);
    EXPECT_EQ(shortCodesFor(192), 150);
    EXPECT_EQ(shortCodesFor(7750), 150);
    EXPECT_EQ(shortCodesFor(36100), 149);
    EXPECT_EQ(shortCodesFor(43849), 149);

    TestDictionary small(syntheticWords(191));
    EXPECT_EQ(small.dictionary.shortCodes, 191);
    EXPECT_EQ(encodeWordsOf(small.dictionary, wordBytes(0)), (Bytes{64}));
    // In so small a dictionary 254 is an ordinary word code, although it also ends literals; the
    // decoder must tell the two apart by whether a literal is open.
    EXPECT_EQ(encodeWordsOf(small.dictionary, wordBytes(190)), (Bytes{254}));
    EXPECT_EQ(decodeWordsOf(small.dictionary, Bytes{254}), wordBytes(190));

    TestDictionary larger(syntheticWords(192));
    EXPECT_EQ(larger.dictionary.shortCodes, 150);
    EXPECT_EQ(encodeWordsOf(larger.dictionary, wordBytes(149)), (Bytes{213}));
    EXPECT_EQ(encodeWordsOf(larger.dictionary, wordBytes(150)), (Bytes{214, 64}));
    // 191 - 150 = 41, so the trail byte is 64 + 41 = 105.
    EXPECT_EQ(encodeWordsOf(larger.dictionary, wordBytes(191)), (Bytes{214, 105}));
    EXPECT_EQ(decodeWordsOf(larger.dictionary, Bytes{214, 105}), wordBytes(191));
}

TEST(WordCodes, UsableCounts) {
    // One- and two-byte codes reach 150 + 40 * 190 = 7750 words. Giving up one short code buys a
    // four-byte lead worth 190 * 190 = 36100 words, for a limit of 7749 + 36100 = 43849; giving up
    // two reaches 7748 + 72200 = 79948. Counts between one limit and the next multiple of 36100
    // are refused.
    const struct {
        int32_t count;
        bool usable;
    } cases[] = {{1, true},      {7750, true},  {7751, false}, {36099, false}, {36100, true},
                 {43849, true},  {43850, false}, {72199, false}, {72200, true}, {79948, true},
                 {79949, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isUsableWordCount(c.count), c.usable) << c.count;
}

TEST(WordHash, BucketsOfTheAndA) {
    EXPECT_EQ(wordHash(reinterpret_cast<const uint8_t*>("the"), 3), 3268u);
    EXPECT_EQ(wordHash(reinterpret_cast<const uint8_t*>("a"), 1), 1024u);
}

TEST(WordLiterals, NearMissesAreWrittenOut) {
    TestDictionary dictionary({"the", "cat"});
    // "thee" and "ca" differ from dictionary words by one letter.
    const Bytes text = bytesOf("thee ca the");
    const Bytes coded = encodeWordsOf(dictionary.dictionary, text);
    // Only whole words match: "thee" is not coded as "the" plus a letter. Each literal sits
    // between 255 and 254, with the spaces outside it.
    EXPECT_EQ(coded, (Bytes{255, 't', 'h', 'e', 'e', 254, ' ', 255, 'c', 'a', 254, ' ', 64}));
    EXPECT_EQ(decodeWordsOf(dictionary.dictionary, coded), text);
}

TEST(WordLiterals, LiteralHolding254IsRestored) {
    TestDictionary dictionary({"the"});
    const Bytes cases[] = {
        {0x41, 0xFE, 0x42},
        {0x41, 0xFE, 0x42, ' ', 't', 'h', 'e'},
        {0xFE},
        {0xFE, 0xFE, '.'},
        {'a', 0xFE, 0xFE, 0xFE, ' ', 0xFE, 'x'},
    };
    for (const Bytes& text : cases) {
        const Bytes coded = encodeWordsOf(dictionary.dictionary, text);
        EXPECT_EQ(decodeWordsOf(dictionary.dictionary, coded), text);
    }
    // The inner 254 is written without an escape, so a decoder that stopped at the first 254 would
    // lose the rest of the word. The cases above put such bytes before letters, before a space and
    // at the end of the data.
    EXPECT_EQ(encodeWordsOf(dictionary.dictionary, Bytes{0x41, 0xFE, 0x42}), (Bytes{255, 0x41, 0xFE, 0x42, 254}));
}

TEST(WordLiterals, WordAtTheVeryEndOfTheData) {
    TestDictionary dictionary({"the", "end"});
    // No byte follows the last word to mark its end, so the coder must finish it when the data
    // runs out, both as a literal and, further down, as a dictionary word.
    const Bytes unknown = bytesOf("to the nib");
    const Bytes coded = encodeWordsOf(dictionary.dictionary, unknown);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(coded.back(), 254);
    EXPECT_EQ(decodeWordsOf(dictionary.dictionary, coded), unknown);

    const Bytes known = bytesOf("to the end");
    const Bytes knownCoded = encodeWordsOf(dictionary.dictionary, known);
    EXPECT_EQ(knownCoded.back(), 65);
    EXPECT_EQ(decodeWordsOf(dictionary.dictionary, knownCoded), known);
}

struct PairCase {
    const char* name;
    Bytes text;
    Bytes coded;
};

TEST(WordPairs, ControlBytePairs) {
    TestDictionary dictionary({"a"});
    // 11 11 becomes 22 and 26 01 becomes 23 unless a letter follows, while 1F 10 becomes 24 before
    // a letter too. Pairs are taken from the left: of three 11s the first stays because the pair
    // it starts is coded, and only the third is left over as a plain byte.
    const PairCase cases[] = {
        {"11 11 before a letter stays", {0x11, 0x11, 'a'}, {0x11, 0x11, 64}},
        {"11 11 before a space", {0x11, 0x11, ' '}, {22, ' '}},
        {"11 11 at the end", {'a', 0x11, 0x11}, {64, 22}},
        {"26 01 before a space", {0x26, 0x01, ' '}, {23, ' '}},
        {"26 01 before a letter stays", {0x26, 0x01, 'a'}, {0x26, 0x01, 64}},
        {"1F 10 before a letter", {0x1F, 0x10, 'a'}, {24, 64}},
        {"1F 10 before a space", {0x1F, 0x10, ' '}, {24, ' '}},
        {"1F 10 at the end", {0x1F, 0x10}, {24}},
        {"three 11s", {0x11, 0x11, 0x11, ' '}, {22, 0x11, ' '}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeWordsOf(dictionary.dictionary, c.text), c.coded);
        EXPECT_EQ(decodeWordsOf(dictionary.dictionary, c.coded), c.text);
    }
}

TEST(WordPairs, TextHoldingPairCodeBytesIsRefused) {
    // The pair 11 11 itself is allowed; only its code is not. A raw 22 copied into the output
    // would decode as two bytes.
    EXPECT_FALSE(holdsPairCodeBytes(bytesOf("plain text\r\n\x11\x11").data(), 14));
    for (const uint8_t byte : {22, 23, 24}) {
        const Bytes text = {'a', ' ', byte, ' ', 'b'};
        EXPECT_TRUE(holdsPairCodeBytes(text.data(), static_cast<int32_t>(text.size())));
        EXPECT_EXIT(
            runLikeProgram([&] {
                // Runs inside the child, so the parent's standard output is untouched; the death
                // test can match the message only on standard error.
                sendStdoutToStderr();
                TestDictionary dictionary({"a"});
                encodeWordsOf(dictionary.dictionary, text);
            }),
            ::testing::ExitedWithCode(kFatalExitCode), "Error: text holding the bytes 22, 23 or 24 cannot be word coded!");
    }
}

struct DamagedCase {
    const char* name;
    Bytes coded;
};

TEST(WordDecoding, DamagedInputIsAFatalError) {
    // Three words use the codes 64, 65 and 66, so 67 is the first byte beyond them, and 67 64
    // would mean index 3, one past the last word.
    const DamagedCase cases[] = {
        {"first two-byte lead at the end", {' ', 64 + 3}},
        {"two-byte code past the count", {67, 64}},
        {"two-byte code cut off", {'x', 67}},
        {"two-byte trail below 64", {67, 32}},
        {"two-byte trail 254", {67, 254}},
        {"four-byte lead with three words", {214, 64, 64, 254}},
        {"literal without its end", {255, 'a', 'b'}},
        {"literal cut after 255", {' ', 255}},
        {"literal end missing before a space", {255, 'a', 'b', ' '}},
        {"literal holding a control byte", {255, 3, 254, ' '}},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            runLikeProgram([&] {
                sendStdoutToStderr();
                TestDictionary dictionary({"a", "b", "c"});
                decodeWordsOf(dictionary.dictionary, c.coded);
            }),
            ::testing::ExitedWithCode(kFatalExitCode), "Error: damaged word-coded text!");
    }
}

TEST(WordDecoding, DamagedFourByteCodesAreAFatalError) {
    // Here 253 is a true four-byte lead. The largest such code, 253 253 253 254, means index 7749
    // + 189 * 190 + 189 = 43848, well formed but beyond the 40000 words.
    const DamagedCase cases[] = {
        {"four-byte code cut off", {253, 64, 64}},
        {"four-byte code without its 254", {253, 64, 64, 32}},
        {"four-byte middle byte out of range", {253, 254, 64, 254}},
        {"four-byte index past the count", {253, 253, 253, 254}},
        {"lead 254", {254, 64, 64, 254}},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            runLikeProgram([&] {
                sendStdoutToStderr();
                decodeWordsOf(fortyThousand(), c.coded);
            }),
            ::testing::ExitedWithCode(kFatalExitCode), "Error: damaged word-coded text!");
    }
}

// Random coded bytes over every kind of lead byte, trail byte, literal marker
// and pair code: the decoder restores something or stops with the fatal
// error, never reads or writes outside its buffers (checked under AddressSanitizer).
TEST(WordDecoding, RandomCodedTextNeverCrashes) {
    // The values sit on both sides of the code boundaries: 63 and 64, 212 and 213, 252 and 253.
    // 255 is listed twice so that literals open more often.
    static const Bytes alphabet = {0, ' ', 22, 23, 24, 63, 64, 100, 212, 213, 214, 252, 253, 254, 255, 255, 'a', 'z'};
    int fatal = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Bytes coded;
        for (uint8_t b : randomBytes(seed % 24, seed))
            coded.push_back(alphabet[b % alphabet.size()]);
        // The dictionary is fetched inside the child, so if no earlier test has built it, each
        // child builds its own.
        const std::string outcome = childOutcome([&]() { decodeWordsOf(fortyThousand(), coded); });
        ASSERT_TRUE(outcome == "ok" || outcome == "fatal") << outcome << " seed " << seed;
        fatal += outcome == "fatal";
    }
    EXPECT_GT(fatal, 30);
}

TEST(WordCoding, EmptyText) {
    TestDictionary dictionary({"a"});
    EXPECT_TRUE(encodeWordsOf(dictionary.dictionary, Bytes()).empty());
    EXPECT_TRUE(decodeWordsOf(dictionary.dictionary, Bytes()).empty());
}

TEST(WordCoding, RepeatedWordUsesTheLowerIndex) {
    TestDictionary dictionary({"x", "dup", "y", "dup"});
    // The word stands at indices 1 and 3; either code would decode to it, but the coder must
    // settle on 64 + 1.
    EXPECT_EQ(encodeWordsOf(dictionary.dictionary, bytesOf("dup")), (Bytes{65}));
}

TEST(WordCoding, RandomBytesRoundTripWhenFreeOfPairCodes) {
    // 7750 is the largest count that needs no four-byte codes. The pair codes are replaced below
    // because they would end the test with a fatal error.
    TestDictionary dictionary(syntheticWords(7750));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes data = randomBytes(5000, seed);
        for (uint8_t& byte : data)
            if (byte >= 22 && byte <= 24)
                byte = 'a';
        EXPECT_EQ(decodeWordsOf(dictionary.dictionary, encodeWordsOf(dictionary.dictionary, data)), data) << seed;
    }
}

}  // namespace
