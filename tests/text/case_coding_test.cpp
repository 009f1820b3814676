// Tests of case coding: the worked table, code page 866 letters, control bytes, damage and random round trips.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include "tests/text/text_test_support.h"
#include "tricks/text/case_coding.h"

namespace {

// Checks that case coding replaces capitals with lowercase letters behind mark bytes, and that
// decoding restores the exact text. Each worked example is compared in both directions through
// encodeCaseOf and decodeCaseOf, so an error shared by the two stages still shows against the
// expected bytes. Random round trips then reach mixtures the table lacks. The death tests hand the
// decoder damaged input, which must end in its fatal error or a normal return, not a crash.
struct CaseExample {
    const char* name;
    Bytes text;
    Bytes coded;
};

Bytes encodeCaseOf(const Bytes& text) { return runStage(encodeCase, text); }
Bytes decodeCaseOf(const Bytes& coded) { return runStage(decodeCase, coded); }

TEST(CaseCoding, ExamplesCodeAndDecode) {
    // In the coded bytes, 4 raises the one letter after it and 5 raises letters up to the next
    // non-letter. A 3 ends such a stretch before a lowercase letter, or marks a text byte 3, 4 or
    // 5 as literal. In PDFViewer, 5 raises p, d, f and v, then 3 keeps i lowercase. Code page 866
    // capitals move up by 32 in 128..143 (143 to 175) and by 80 in 144..159 (159 to 239).
    const CaseExample cases[] = {
        {"capitalised word", bytesOf("The cat"), {4, 't', 'h', 'e', ' ', 'c', 'a', 't'}},
        {"capitals before a period", bytesOf("NASA."), {5, 'n', 'a', 's', 'a', '.'}},
        {"single capital before a space", bytesOf("I am"), {5, 'i', ' ', 'a', 'm'}},
        {"two capitalised parts", bytesOf("McDonald"), {4, 'm', 'c', 4, 'd', 'o', 'n', 'a', 'l', 'd'}},
        {"capitals then lowercase", bytesOf("PDFViewer"), {5, 'p', 'd', 'f', 'v', 3, 'i', 'e', 'w', 'e', 'r'}},
        {"two capitals then lowercase", bytesOf("XYz"), {4, 'x', 4, 'y', 'z'}},
        {"the byte 4 in text", {4}, {3, 4}},
        {"the bytes 3 and 5", {3, 'a', 5}, {3, 3, 'a', 3, 5}},
        {"other control bytes pass", {1, 2, 6, 0, 31}, {1, 2, 6, 0, 31}},
        {"capital as the last byte", bytesOf("aB"), {'a', 5, 'b'}},
        {"two capitals at the end", bytesOf("AB"), {5, 'a', 'b'}},
        // Code page 866: П р и в е т (143 224 168 162 165 226), Я Я (159 159).
        {"cyrillic capitalised word", {143, 224, 168, 162, 165, 226}, {4, 175, 224, 168, 162, 165, 226}},
        {"cyrillic capitals", {159, 159, ' ', 128}, {5, 239, 239, ' ', 5, 160}},
        {"cyrillic lowercase after capitals", {144, 145, 146, 224}, {5, 224, 225, 226, 3, 224}},
        {"two cyrillic capitals then lowercase", {144, 145, 224}, {4, 224, 4, 225, 224}},
        {"bytes 240..255 are not letters", {240, 241, 'A', 255}, {240, 241, 5, 'a', 255}},
        {"empty", {}, {}},
    };
    for (const CaseExample& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeCaseOf(c.text), c.coded);
        EXPECT_EQ(decodeCaseOf(c.coded), c.text);
    }
}

TEST(CaseCoding, EveryByteEscapedDoublesTheLength) {
    // Each 4 is coded as the pair 3 4, so the output needs room for twice the input length.
    const Bytes text(5000, 4);
    const Bytes coded = encodeCaseOf(text);
    EXPECT_EQ(coded.size(), 10000u);
    EXPECT_EQ(decodeCaseOf(coded), text);
}

TEST(CaseCoding, OutputKeepsOrderCapAndDefaultVariant) {
    StreamBuffer* out = encodeCase(bufferFromBytes(bytesOf("Hello")));
    EXPECT_EQ(out->maxOrder, 128);
    EXPECT_EQ(out->variant, 0);
    delete out;
}

TEST(CaseCoding, RandomMixturesOfLettersRoundTrip) {
    // Bytes chosen to hit every rule: both cases of both alphabets, the
    // control bytes, the non-letters around the letter ranges.
    const Bytes alphabet = {'a', 'b', 'z', 'A', 'B', 'Z', '@', '[', '`', '{', ' ', 3, 4, 5, 0,
                            128, 143, 144, 159, 160, 175, 176, 223, 224, 239, 240, 241, 255};
    // Lengths run from 0 to 39, so seeds divisible by 40 also try the empty text.
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        const Bytes noise = randomBytes(seed % 40, seed);
        Bytes text;
        for (uint8_t b : noise)
            text.push_back(alphabet[b % alphabet.size()]);
        const Bytes coded = encodeCaseOf(text);
        ASSERT_EQ(decodeCaseOf(coded), text) << "seed " << seed;
    }
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const Bytes text = randomBytes(300, seed);
        ASSERT_EQ(decodeCaseOf(encodeCaseOf(text)), text) << "random bytes, seed " << seed;
    }
}

TEST(CaseCodingDeath, ControlByteWithoutItsLetterIsFatal) {
    // The marks 3 and 4 both need a following byte, and here the data ends first.
    const Bytes cases[] = {{'a', 3}, {4}, {'x', ' ', 4}};
    for (const Bytes& coded : cases) {
        EXPECT_EXIT(
            runLikeProgram([&] {
                // EXPECT_EXIT matches the message against the child's stderr, so stdout has to be
                // sent there first.
                stdoutToStderr();
                decodeCaseOf(coded);
            }),
            ::testing::ExitedWithCode(kTextFatalExitCode), "Error: damaged case-coded text!");
    }
}

TEST(CaseCodingDeath, RandomCodedTextNeverCrashes) {
    // Capitals such as 'A', 128 and 144 are included although the encoder lowers them, so the
    // decoder also meets input it would not normally get.
    static const Bytes alphabet = {3, 4, 5, 'a', 'A', 160, 128, 224, 144, ' ', 0};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Bytes coded;
        for (uint8_t b : randomBytes(seed % 30, seed))
            coded.push_back(alphabet[b % alphabet.size()]);
        const std::string outcome = childOutcome([&]() { decodeCaseOf(coded); });
        ASSERT_TRUE(outcome == "ok" || outcome == "fatal") << outcome << " seed " << seed;
    }
}

}  // namespace
