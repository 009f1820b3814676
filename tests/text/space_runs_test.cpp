// Tests of space-run coding and punctuation spacing: worked examples, side-stream form, damage and random round trips.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include "tests/text/text_test_support.h"
#include "tricks/text/punctuation_spacing.h"
#include "tricks/text/space_runs.h"

namespace {

// Tests two reversible text stages. Space-run coding shrinks a run of spaces to one and moves its
// length to a side stream, which unpackWith hands back to the decoder together with the packed
// text. Punctuation spacing inserts a space before certain punctuation and needs no side stream,
// so its decoder must recognise the added spaces from the text alone. Worked examples and random
// texts check both round trips, and damaged side streams check the failure path of the first
// stage.
Bytes unpackWith(const Bytes& packed, const Bytes& side) {
    StreamBuffer* out = unpackSpaceRunsWith(bufferFromBytes(packed), bufferFromBytes(side));
    Bytes result = bytesFromBuffer(out);
    delete out;
    return result;
}

Bytes spaces(size_t n) { return Bytes(n, ' '); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct RunExample {
    const char* name;
    Bytes text;
    Bytes packed;
    Bytes side;
};

TEST(SpaceRuns, ExamplesPackAndUnpack) {
    // A count is the run length minus one, stored as 63 plus the count: five spaces give 67. A
    // byte 255 stands for 192 and needs another byte, so 193 spaces become 255, 63. Even a single
    // space costs a count. Runs after a period or before a TAB or line feed stay whole and have
    // none, and the decoder can tell them apart because those neighbours survive in the packed
    // text.
    const RunExample cases[] = {
        {"two spaces between words", bytesOf("a  b"), bytesOf("a b"), {64}},
        {"193 spaces give the count 192", concat({bytesOf("a"), spaces(193), bytesOf("b")}), bytesOf("a b"), {255, 63}},
        {"one space is a run of one", bytesOf("a b"), bytesOf("a b"), {63}},
        {"two spaces after a period stay", bytesOf("a.  b"), bytesOf("a.  b"), {}},
        {"spaces before a TAB stay", bytesOf("a  \tb"), bytesOf("a  \tb"), {}},
        {"spaces before a line feed stay", bytesOf("a   \nb"), bytesOf("a   \nb"), {}},
        {"spaces at the start are collapsed", bytesOf("  a"), bytesOf(" a"), {64}},
        {"spaces at the end are collapsed", bytesOf("a   "), bytesOf("a "), {65}},
        {"after a comma and an opening bracket", bytesOf("x,  ( y"), bytesOf("x, ( y"), {64, 63}},
        {"only spaces", spaces(5), spaces(1), {67}},
        {"empty", {}, {}, {}},
    };
    for (const RunExample& c : cases) {
        SCOPED_TRACE(c.name);
        const StageOutput out = runSideStage(packSpaceRuns, c.text);
        EXPECT_EQ(out.main, c.packed);
        EXPECT_EQ(out.side, c.side);
        // The order and variant must be set even when the side stream is empty, as for the empty
        // text.
        EXPECT_EQ(out.sideMaxOrder, 16);
        EXPECT_EQ(out.sideVariant, 127);
        EXPECT_EQ(out.mainMaxOrder, 128);
        EXPECT_EQ(unpackWith(out.main, out.side), c.text);
    }
}

TEST(SpaceRuns, SideStreamSitsBetweenOutputAndTheRestOfTheList) {
    StreamBuffer* text = bufferFromBytes(bytesOf("a  b"));
    // Stands for a buffer already linked behind the text; the stage must insert its side stream
    // before it without losing the link.
    StreamBuffer* rest = new StreamBuffer(0, 7, nullptr);
    text->next = rest;
    StreamBuffer* out = packSpaceRuns(text);
    // ASSERT rather than EXPECT, since the next lines dereference this pointer.
    ASSERT_NE(out->next, nullptr);
    EXPECT_EQ(out->next->maxOrder, 16);
    EXPECT_EQ(out->next->next, rest);
    delete out;
}

struct PunctuationExample {
    const char* name;
    const char* text;
    const char* spaced;
};

TEST(PunctuationSpacing, ExamplesSpaceAndUnspace) {
    // The space goes before a whole punctuation run when a space or line end follows it, so "1,5"
    // and a final period stay as they are. Text that already has a space there gets a second one
    // ("a , b" becomes "a  , b"), which lets the decoder take one away without asking whether it
    // was original.
    const PunctuationExample cases[] = {
        {"comma before a space", "a, b", "a , b"},
        {"period at a line end", "end.\nx", "end .\nx"},
        {"period before CR LF", "end.\r\nx", "end .\r\nx"},
        {"period as the last byte", "end.", "end."},
        {"comma between digits", "1,5", "1,5"},
        {"space already before the comma", "a , b", "a  , b"},
        {"period, parenthesis and space: one space", "word.) x", "word .) x"},
        {"run of punctuation", "what?!\" he", "what ?!\" he"},
        {"punctuation run with spaces inside", "x. .a", "x . .a"},
        {"empty", "", ""},
    };
    for (const PunctuationExample& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runStage(spacePunctuation, bytesOf(c.text)), bytesOf(c.spaced));
        EXPECT_EQ(runStage(unspacePunctuation, bytesOf(c.spaced)), bytesOf(c.text));
    }
}

// Random texts over an alphabet of spaces, blanks and every punctuation class.
Bytes punctuationNoise(uint32_t seed, size_t length) {
    // Three of the 17 entries are spaces, so runs form often and land next to periods, TABs and
    // line ends, where the packing rules change.
    static const Bytes alphabet = {' ', ' ', ' ', 'a', 'b', '.', ',', ';', ')', '(', '-', '\t', '\n', '\r', 0, '!', '"'};
    Bytes text;
    for (uint8_t b : randomBytes(length, seed))
        text.push_back(alphabet[b % alphabet.size()]);
    return text;
}

TEST(SpaceRuns, RandomTextsRoundTrip) {
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        const Bytes text = punctuationNoise(seed, seed % 60);
        const StageOutput out = runSideStage(packSpaceRuns, text);
        ASSERT_EQ(unpackWith(out.main, out.side), text) << "seed " << seed;
    }
}

TEST(PunctuationSpacing, RandomTextsRoundTrip) {
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        const Bytes text = punctuationNoise(seed, seed % 60);
        const Bytes spaced = runStage(spacePunctuation, text);
        ASSERT_EQ(runStage(unspacePunctuation, spaced), text) << "seed " << seed;
    }
    // Raw random bytes also bring in values outside the alphabet above.
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        const Bytes text = randomBytes(500, seed);
        ASSERT_EQ(runStage(unspacePunctuation, runStage(spacePunctuation, text)), text) << "random bytes " << seed;
    }
}

struct DamagedRuns {
    const char* name;
    Bytes packed;
    Bytes side;
};

TEST(SpaceRunsDeath, DamagedSideStreamIsFatal) {
    // Packed text and counts must run out together: "a b c" has two runs for one count, while "ab"
    // has no run to use its count. A lone 255 promises a further byte that is not there.
    const DamagedRuns cases[] = {
        {"side stream ends before a run", bytesOf("a b c"), {64}},
        {"side stream ends inside an escape run", bytesOf("a b"), {255}},
        {"empty side stream", bytesOf("a b"), {}},
        {"counts left over", bytesOf("ab"), {64}},
    };
    for (const DamagedRuns& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            runLikeProgram([&] {
                stdoutToStderr();
                unpackWith(c.packed, c.side);
            }),
            ::testing::ExitedWithCode(kTextFatalExitCode), "Error: damaged space-run stream!");
    }
}

TEST(SpaceRunsDeath, RandomDamageNeverCrashes) {
    // 0 and 62 lie below 63, the smallest byte a count produces, and 255 is listed twice so that
    // escape runs, including unfinished ones, are common.
    static const Bytes sideAlphabet = {63, 64, 100, 254, 255, 255, 0, 62};
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        const Bytes packed = punctuationNoise(seed, seed % 50);
        Bytes side;
        // The offset of 1000 keeps the side bytes from being drawn with the same seed as the
        // packed text; lengths 0 to 7 often give too few or too many counts.
        for (uint8_t b : randomBytes(seed % 8, seed + 1000))
            side.push_back(sideAlphabet[b % sideAlphabet.size()]);
        const std::string outcome = childOutcome([&]() { unpackWith(packed, side); });
        ASSERT_TRUE(outcome == "ok" || outcome == "fatal") << outcome << " seed " << seed;
    }
}

}  // namespace
