// Tests of line unwrapping: worked examples, blank lines, width adaptation, damage and random round trips.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include "tests/text/text_test_support.h"
#include "tricks/text/line_unwrapping.h"

namespace {

// Checks the stage that joins wrapped lines by turning line breaks into spaces, with a side stream
// recording which spaces were breaks. unwrap runs the encoder and keeps its main bytes, side bytes
// and final LineState; rewrap feeds both streams to the decoder. The line width adapts while a
// text is processed, so both directions must start from equal states and are checked to end with
// the same width. Damaged side streams must stop the decoder with its fatal error.
struct Unwrapped {
    Bytes main;
    Bytes side;
    LineState state;
    int32_t sideMaxOrder;
    int32_t sideVariant;
};

// The state is a by-value copy, so the caller's stays untouched, and the result stores it after
// unwrapLines has run, which makes the adapted width visible. Without a side buffer, the side
// fields stay empty and 0.
Unwrapped unwrap(const Bytes& text, LineState state) {
    StreamBuffer* out = unwrapLines(state, bufferFromBytes(text));
    Unwrapped result{bytesFromBuffer(out), {}, state, 0, 0};
    if (out->next != nullptr) {
        result.side = bytesFromBuffer(out->next);
        result.sideMaxOrder = out->next->maxOrder;
        result.sideVariant = out->next->variant;
    }
    delete out;
    return result;
}

// Takes the state by reference so that a test can compare the width and bias the decoder ends with
// against the encoder's.
Bytes rewrap(const Bytes& main, const Bytes& side, LineState& state) {
    StreamBuffer* out = rewrapLinesWith(state, bufferFromBytes(main), bufferFromBytes(side));
    Bytes result = bytesFromBuffer(out);
    delete out;
    return result;
}

struct LineExample {
    const char* name;
    const char* text;
    int32_t width;
    // 0 selects LF breaks and 1 selects CR LF; a value above 1 makes unwrapLines leave the text
    // alone.
    int32_t crlf;
    const char* main;
    Bytes side;
};

const char kSixWords[] = "abcd efgh ijkl mnop qrst uvwx";  // 29 bytes

TEST(LineUnwrapping, ExamplesUnwrapAndRewrap) {
    // LineExample holds bare pointers, so these strings need names that outlive the table; c_str()
    // of a temporary would dangle.
    const std::string twoLines = std::string(kSixWords) + "\nyzab cdef";
    const std::string joined = std::string(kSixWords) + " yzab cdef";
    // 200 groups "a  ": the space before the LF is the 201st run continuation,
    // so the record value 200 needs an escape byte (191 + 9).
    std::string groups;
    // Each group holds one run start and one continuation, so 200 continuations come before the
    // space that replaces the line feed.
    for (int i = 0; i < 200; ++i)
        groups += "a  ";
    const std::string longLine = groups + "\n  y";
    const std::string longJoined = groups + "   y";
    // A side record is a code byte and a value stored as 64 plus the number. Code 1 counts the
    // single spaces to skip: 69 skips five and takes the sixth. Code 2 does the same for spaces
    // that continue a run. Code 0 with value 0 means the width rule, and with value n the nth run
    // start, so 65 is the first. A byte 255 adds 191 and lets the value go on: 255, 73 is 191 + 9
    // = 200.
    const LineExample cases[] = {
        {"29-byte line at width 30: the width rule", twoLines.c_str(), 30, 0, joined.c_str(), {0, 64}},
        {"29-byte line at width 25: the sixth single space", twoLines.c_str(), 25, 0, joined.c_str(), {1, 69}},
        {"no line breaks", "abc def", 30, 0, "abc def", {}},
        {"line ending in a space", "abc \ndef", 30, 0, "abc  def", {2, 64}},
        {"indented next line", "x\n  y", 30, 0, "x   y", {0, 65}},
        {"blank line in LF mode", "a\n\nb", 30, 0, "a \nb", {0, 65}},
        {"blank line in CR LF mode", "a\r\n  \r\nb", 30, 1, "a   \r\nb", {0, 65}},
        {"LF alone is ordinary in CR LF mode", "a\nb\r\nc", 30, 1, "a\nb c", {1, 64}},
        {"CR is ordinary in LF mode", "a\rb\nc", 30, 0, "a\rb c", {1, 64}},
        {"break at the very end", "ab\n", 30, 0, "ab ", {0, 65}},
        {"break at the very start", "\nab", 30, 0, " ab", {1, 64}},
        {"spaces after the last break", "a\n  ", 30, 0, "a   ", {0, 65}},
        {"several blank lines", "a\n \n\n  \nb", 30, 0, "a  \n\n  \nb", {0, 65}},
        {"record value with an escape byte", longLine.c_str(), 30, 0, longJoined.c_str(), {2, 255, 73}},
    };
    for (const LineExample& c : cases) {
        SCOPED_TRACE(c.name);
        const Unwrapped out = unwrap(bytesOf(c.text), lineState(c.width, c.crlf));
        EXPECT_EQ(out.main, bytesOf(c.main));
        EXPECT_EQ(out.side, c.side);
        // Checked for the text without breaks too: the stage still attaches a side stream there,
        // just an empty one. Had it attached none, this field would be 0.
        EXPECT_EQ(out.sideMaxOrder, 3);
        EXPECT_EQ(out.sideVariant, 127);
        // The decoder starts from a fresh state, because the encoder's may have adapted and would
        // no longer match the width its first record was made with.
        LineState state = lineState(c.width, c.crlf);
        EXPECT_EQ(rewrap(out.main, out.side, state), bytesOf(c.text));
    }
}

TEST(LineUnwrapping, CrlfAboveOneSkipsTheStage) {
    LineState state = lineState(30, 2);
    StreamBuffer* out = unwrapLines(state, bufferFromBytes(bytesOf("a\nb")));
    EXPECT_EQ(bytesFromBuffer(out), bytesOf("a\nb"));
    // A null next separates a skipped stage from one that ran and found no breaks.
    EXPECT_EQ(out->next, nullptr);
    delete out;
}

// Lines of `length` letters without spaces, `count` of them, LF-terminated except the last.
Bytes repeatedLines(size_t length, int count) {
    Bytes text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back('\n');
        text.insert(text.end(), length, 'a');
    }
    return text;
}

struct WidthCase {
    const char* name;
    size_t lineLength;
    int breaks;
    int32_t width;
    int32_t bias;
};

TEST(LineUnwrapping, WidthAdaptsIdenticallyOnBothSides) {
    // Short lines lower the bias by one each; the 14th would make it -14, which is halved to -7
    // while the width drops to 39. With 50-byte lines the first break sets the bias to 1 and each
    // of the other four widens by one, giving 44.
    const WidthCase cases[] = {
        {"13 short lines lower the bias to -13", 30, 13, 40, -13},
        {"the 14th drops the width and halves the bias", 30, 14, 39, -7},
        {"long lines: bias 1, then one more per line", 50, 5, 44, 1},
        {"lines of 27 bytes leave the width alone", 26, 10, 40, 0},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The last line has no line feed, so n breaks take n + 1 lines.
        const Bytes text = repeatedLines(c.lineLength, c.breaks + 1);
        const Unwrapped out = unwrap(text, lineState(40, 0));
        EXPECT_EQ(out.state.lineWidth, c.width);
        EXPECT_EQ(out.state.widthBias, c.bias);
        LineState state = lineState(40, 0);
        EXPECT_EQ(rewrap(out.main, out.side, state), text);
        EXPECT_EQ(state.lineWidth, c.width);
        EXPECT_EQ(state.widthBias, c.bias);
    }
}

TEST(LineUnwrapping, WrappedProseMostlyUsesTheWidthRule) {
    const Bytes text = generatedProse(20000, 64, false, false, 7);
    const Unwrapped out = unwrap(text, lineState(63, 0));
    size_t widthRule = 0, records = 0;
    // Stepping by two pairs each code with its value only while no value needs an escape byte; one
    // 255 would shift all later pairs.
    for (size_t i = 0; i + 1 < out.side.size(); i += 2, ++records)
        widthRule += out.side[i] == 0 && out.side[i + 1] == 64;
    EXPECT_GT(records, 250u);
    // Integer form of "more than 80 percent of the records".
    EXPECT_GT(widthRule * 10, records * 8);  // wrapped at its width, nearly every break costs only (0, 0)
    LineState state = lineState(63, 0);
    EXPECT_EQ(rewrap(out.main, out.side, state), text);
}

Bytes lineNoise(uint32_t seed, size_t length) {
    // Repeated entries are weights: 3 of 14 are spaces and 2 of 14 line feeds, so runs, blank
    // lines and trailing spaces turn up often.
    static const Bytes alphabet = {'a', 'b', 'c', ' ', ' ', ' ', '\n', '\n', '\r', '\t', 0, '.', 'x', 'y'};
    Bytes text;
    for (uint8_t b : randomBytes(length, seed))
        text.push_back(alphabet[b % alphabet.size()]);
    return text;
}

TEST(LineUnwrapping, RandomTextsRoundTripAtManyWidths) {
    // Width 0 belongs here because the width rule cannot be used with it, so every break needs
    // another kind of record.
    const int32_t widths[] = {0, 1, 3, 8, 20, 40};
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        const Bytes text = lineNoise(seed, seed % 120);
        for (int32_t width : widths) {
            for (int32_t crlf = 0; crlf <= 1; ++crlf) {
                const Unwrapped out = unwrap(text, lineState(width, crlf));
                LineState state = lineState(width, crlf);
                ASSERT_EQ(rewrap(out.main, out.side, state), text) << "seed " << seed << " width " << width
                                                                   << " crlf " << crlf;
                ASSERT_EQ(state.lineWidth, out.state.lineWidth);
            }
        }
    }
}

TEST(LineUnwrapping, RandomProseRoundTrips) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const int wrap = 25 + static_cast<int>(seed % 50);
        const bool crlf = seed % 2 == 0;
        const Bytes text = generatedProse(3000, wrap, crlf, seed % 3 == 0, seed);
        // The starting width is 5 below the wrap, so the stage does not begin with the right
        // value.
        const Unwrapped out = unwrap(text, lineState(wrap - 5, crlf));
        LineState state = lineState(wrap - 5, crlf);
        ASSERT_EQ(rewrap(out.main, out.side, state), text) << "seed " << seed;
    }
}

struct DamagedLines {
    const char* name;
    const char* unwrapped;
    int32_t width;
    Bytes side;
};

TEST(LineUnwrappingDeath, DamagedSideStreamIsFatal) {
    const std::string letters(40, 'a');
    // Codes stop at 2, a record needs a complete value, and the space it names must exist. In the
    // last case the first record uses up the only space, leaving nothing for the second.
    const DamagedLines cases[] = {
        {"code byte above 2", "a b", 30, {3, 64}},
        {"code byte 255", "a b", 30, {255, 64}},
        {"record without its value", "a b", 30, {1}},
        {"value cut inside its escape run", "a b", 30, {1, 255}},
        {"width rule finds no space", letters.c_str(), 30, {0, 64}},
        {"width rule reaches past the end", "a b", 30, {0, 64}},
        {"width rule with width 0", "a b", 0, {0, 64}},
        {"walk past the end for a single space", "ab", 30, {1, 64}},
        {"walk past the end for a run start", "a b", 30, {0, 66}},
        {"walk past the end for a run continuation", "a  b", 30, {2, 65}},
        {"a second record after the last break", "a b", 30, {1, 64, 1, 64}},
    };
    for (const DamagedLines& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            runLikeProgram([&] {
                stdoutToStderr();
                LineState state = lineState(c.width, 0);
                rewrap(bytesOf(c.unwrapped), c.side, state);
            }),
            ::testing::ExitedWithCode(kTextFatalExitCode), "Error: damaged line stream!");
    }
}

// Random unwrapped texts with random side streams: the decoder either
// restores something or stops with the fatal error, never reads or writes
// outside its buffers (checked under AddressSanitizer).
TEST(LineUnwrappingDeath, RandomDamageNeverCrashes) {
    // Two of the ten entries, 3 and 200, are invalid codes; the rest are weighted towards the
    // width rule and run starts.
    static const Bytes codes = {0, 0, 0, 0, 1, 1, 2, 2, 3, 200};
    static const Bytes values = {64, 64, 64, 64, 65, 66, 67, 70, 100, 254};
    int fatal = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const Bytes text = lineNoise(seed, seed % 90);
        // Up to five records; some end early or carry an escape byte.
        Bytes side;
        // Five records at three bytes each read up to index 14, so 16 bytes are enough.
        const Bytes noise = randomBytes(16, seed + 1000);
        for (uint32_t r = 0; r < seed % 6; ++r) {
            side.push_back(codes[noise[3 * r] % codes.size()]);
            if (noise[3 * r + 1] % 16 == 0)
                side.push_back(255);
            // One record in about 16 loses its value, so the decoder takes the next record's code
            // for it or runs out of data.
            if (noise[3 * r + 1] % 16 != 1)
                side.push_back(values[noise[3 * r + 2] % values.size()]);
        }
        const int32_t width = static_cast<int32_t>(seed % 9) * 8;
        const std::string outcome = childOutcome([&]() {
            LineState state = lineState(width, static_cast<int32_t>(seed % 2));
            rewrap(text, side, state);
        });
        ASSERT_TRUE(outcome == "ok" || outcome == "fatal") << outcome << " seed " << seed;
        fatal += outcome == "fatal";
    }
    // Guards the test itself: if nearly all inputs were accepted, the damage would not be reaching
    // the decoder's checks.
    EXPECT_GT(fatal, 30);
}

}  // namespace
