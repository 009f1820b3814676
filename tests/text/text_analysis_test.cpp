// Tests of the text analysis: line parameters, stage decisions on crafted texts and the header bytes.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <string>

#include "tests/support/test_context.h"
#include "tests/text/text_test_support.h"

namespace {

Bytes repeatedText(const std::string& piece, size_t bytes) {
    Bytes text;
    while (text.size() < bytes)
        text.insert(text.end(), piece.begin(), piece.end());
    return text;
}

// Latin prose without a single line feed.
Bytes unbrokenProse() {
    Bytes text = generatedProse(20000, 70, false, true, 3);
    for (uint8_t& b : text)
        if (b == '\n')
            b = ' ';
    return text;
}

int expectedCaseBits(int requested) {
    // Word coding (bit 1) survives only while the word coder is available.
    return wordCodingAvailable() ? requested : requested & 1;
}

TEST(TextAnalysis, TextWithoutLineFeedsNeverGetsLineUnwrapping) {
    const Bytes text = unbrokenProse();
    const AnalysisResult r = analyse(text, 31);
    EXPECT_EQ(r.flags & kTextLines, 0);
    EXPECT_EQ(r.state.crlf, 0);
    EXPECT_EQ(r.state.lineWidth, static_cast<int32_t>(text.size()) - 1);
    ASSERT_EQ(r.header.size(), 3u);
    EXPECT_EQ(r.header[0], r.flags);
    EXPECT_EQ(r.header[1], 0);
    EXPECT_EQ(r.header[2], (text.size() - 1) & 0xFF);
}

TEST(TextAnalysis, LineParametersOfLfAndCrLfText) {
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        const Bytes text = generatedProse(30000, 70, crlf, true, 11);
        size_t lines = 0;
        for (uint8_t b : text)
            lines += b == '\n';
        const AnalysisResult r = analyse(text, 31);
        EXPECT_EQ(r.state.crlf, crlf ? 1 : 0);
        EXPECT_EQ(r.state.eolByte, crlf ? 13 : 10);
        EXPECT_EQ(r.state.widthBias, 0);
        EXPECT_EQ(r.state.lineWidth, static_cast<int32_t>(text.size() / lines) - (crlf ? 2 : 1));
        // Wrapped prose passes every test: all five stages and the latin bit.
        EXPECT_EQ(r.flags, kTextLatin | kTextLines | kTextSpaceRuns | kTextPunctuation | expectedCaseBits(3));
        EXPECT_EQ(r.header, (Bytes{static_cast<uint8_t>(r.flags), static_cast<uint8_t>(crlf ? 1 : 0),
                                   static_cast<uint8_t>(r.state.lineWidth)}));
    }
}

TEST(TextAnalysis, InconsistentCarriageReturnsTurnOffLineUnwrapping) {
    // Every second line ends in CR LF: carriage returns are half the line feeds.
    Bytes text;
    int line = 0;
    for (uint8_t b : generatedProse(30000, 70, false, true, 5)) {
        if (b == '\n' && ++line % 2 == 0)
            text.push_back('\r');
        text.push_back(b);
    }
    const AnalysisResult r = analyse(text, 31);
    EXPECT_EQ(r.flags & kTextLines, 0);
    EXPECT_NE(r.flags & kTextSpaceRuns, 0);
}

TEST(TextAnalysis, ControlByteDataGetsNoStage) {
    Bytes data;
    for (uint8_t b : randomBytes(10000, 9))
        data.push_back(static_cast<uint8_t>(1 + b % 8));
    const AnalysisResult r = analyse(data, 31);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.header, Bytes{0});

    // Prose with a ninth of control bytes mixed in keeps only the latin bit.
    Bytes mixed;
    const Bytes prose = generatedProse(20000, 70, false, true, 2);
    for (size_t i = 0; i < prose.size(); ++i) {
        mixed.push_back(prose[i]);
        if (i % 6 == 0)
            mixed.push_back(2);
    }
    EXPECT_EQ(analyse(mixed, 31).flags, kTextLatin);
}

TEST(TextAnalysis, TextWithoutSeparatorsGetsNoStage) {
    const AnalysisResult r = analyse(repeatedText("tea-oat-", 8000), 31);
    EXPECT_EQ(r.flags, kTextLatin);
}

TEST(TextAnalysis, CodePage866TextKeepsCaseCodingWithoutTheLatinBit) {
    const Bytes text = cyrillicProse(20000, false);
    const AnalysisResult r = analyse(text, 31);
    EXPECT_EQ(r.flags & kTextLatin, 0);
    EXPECT_EQ(r.flags & kTextCaseWords, expectedCaseBits(3));
    EXPECT_NE(r.flags & kTextLines, 0);
}

TEST(TextAnalysis, TextWithoutLettersOfEitherAlphabetLosesCaseCoding) {
    const AnalysisResult r = analyse(repeatedText("12, 345. 67 (89) 10;\n", 20000), 31);
    EXPECT_EQ(r.flags & (kTextCaseWords | kTextLatin), 0);
}

TEST(TextAnalysis, FewSpacesKeepWordCodingWithoutTheVariant) {
    // Latin text with one space in 20 bytes: L > 16 sp.
    const AnalysisResult r = analyse(repeatedText("tea.oat.eat.toe.ate. ", 20000), 3);
    EXPECT_EQ(r.flags & kTextCaseWords, wordCodingAvailable() ? 2 : 1);
    // With two spaces in 20 bytes bit 0 stays.
    EXPECT_EQ(analyse(repeatedText("tea.oat.eat. toe.ate. ", 20000), 3).flags & kTextCaseWords, expectedCaseBits(3));
}

TEST(TextAnalysis, BytesThatWordCodingCannotRestoreTurnItOff) {
    for (const uint8_t pairCode : {22, 23, 24}) {
        SCOPED_TRACE(static_cast<int>(pairCode));
        Bytes text = generatedProse(20000, 70, false, true, 4);
        text[1000] = pairCode;
        const AnalysisResult r = analyse(text, 31);
        EXPECT_EQ(r.flags & kTextCaseWords, 1);  // case coding stays
        EXPECT_EQ(analyse(text, 2).flags & kTextCaseWords, 0);
    }
}

TEST(TextAnalysis, RequestedFlagsAreAnUpperBound) {
    const Bytes text = generatedProse(30000, 70, false, true, 11);
    for (int requested = 0; requested < 32; ++requested) {
        const AnalysisResult r = analyse(text, requested);
        EXPECT_EQ(r.flags & ~kTextLatin & ~requested, 0) << requested;
        EXPECT_NE(r.flags & kTextLatin, 0);
        EXPECT_EQ(r.header.size(), 3u);  // the latin bit keeps the line parameters even for (0)
    }
    // (0) on text that fails the Latin test writes the single byte 0.
    EXPECT_EQ(analyse(cyrillicProse(5000, false), 0).header, Bytes{0});
}

TEST(TextAnalysis, EmptyDataGetsNoStage) {
    const AnalysisResult r = analyse({}, 31);
    EXPECT_EQ(r.header, Bytes{0});
}

TEST(TextAnalysis, PunctuationAndSpaceRunsNeedEnoughOfWhatTheyRewrite) {
    // Single spaces only: no runs between words, so no space-run coding.
    const AnalysisResult single = analyse(generatedProse(30000, 70, false, false, 8), 31);
    EXPECT_EQ(single.flags & kTextSpaceRuns, 0);
    EXPECT_NE(single.flags & kTextPunctuation, 0);
    // Commas glued to the next word: punctuation spacing would rarely apply.
    const AnalysisResult glued = analyse(repeatedText("one,two,three four.five  six ", 30000), 31);
    EXPECT_EQ(glued.flags & kTextPunctuation, 0);
    EXPECT_NE(glued.flags & kTextSpaceRuns, 0);
}

// Lines of `content` bytes ("xy xy ... x" and a last letter), each ended by
// LF or CR LF; line i ends in lastBytes[i % size]. The first `carriageReturns`
// spaces of the text become lone CRs.
Bytes edgeLines(int count, int content, const std::string& lastBytes, int carriageReturns = 0, bool crlf = false) {
    std::string pattern;
    while (pattern.size() < 200)
        pattern += "xy ";
    Bytes text;
    for (int i = 0; i < count; ++i) {
        text.insert(text.end(), pattern.begin(), pattern.begin() + (content - 1));
        text.push_back(static_cast<uint8_t>(lastBytes[static_cast<size_t>(i) % lastBytes.size()]));
        if (crlf)
            text.push_back('\r');
        text.push_back('\n');
    }
    for (uint8_t& b : text)
        if (b == ' ' && carriageReturns > 0) {
            b = '\r';
            --carriageReturns;
        }
    return text;
}

Bytes repeatedBytes(const Bytes& piece, size_t times) {
    Bytes text;
    for (size_t i = 0; i < times; ++i)
        text.insert(text.end(), piece.begin(), piece.end());
    return text;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecisionEdge {
    const char* name;
    Bytes text;
    int requested;
    Bytes header;  // flags, then crlf and the width's low byte when the flags are not 0
};

// Each decision of the analysis just at and just past its threshold, with the
// header bytes worked out by hand from the counts of each text.
TEST(TextAnalysis, EveryDecisionAtItsThreshold) {
    const std::string twelve = "abcdefghijkl";
    // "txx xxxx ": 7 letters, one of them t, so 7 latinScore = r.
    Bytes latinPassing = repeatedText("txx xxxx ", 900);
    latinPassing[1] = 'a';
    const Bytes cyrillicPiece = {160, 161, 161, ' ', 161, 161, 161, 161, ' '};  // one а in seven letters
    Bytes cyrillicPassing = repeatedBytes(cyrillicPiece, 100);
    cyrillicPassing[1] = 165;
    Bytes nonTextFailing = joined(repeatedText("tea ", 700), Bytes(100, 1));
    nonTextFailing.erase(nonTextFailing.begin() + 699);
    const DecisionEdge cases[] = {
        // Step 1: W = L / h - 1 (LF) or - 2 (CR LF) must lie in 20..100.
        {"width 20 keeps line unwrapping", edgeLines(24, 20, twelve), 16, {16, 0, 20}},
        {"width 19 clears it", edgeLines(24, 19, twelve), 16, {0}},
        {"width 100 keeps it", edgeLines(24, 100, twelve), 16, {16, 0, 100}},
        {"width 101 clears it", edgeLines(24, 101, twelve), 16, {0}},
        {"CR LF width 20 keeps it", edgeLines(24, 20, twelve, 0, true), 16, {16, 1, 20}},
        {"CR LF width 19 clears it", edgeLines(24, 19, twelve, 0, true), 16, {0}},
        // Step 1: V counts word bytes from 64 up that end more than h >> 8 lines.
        {"eleven line-end letters clear it", edgeLines(24, 40, "abcdefghijk"), 16, {0}},
        {"a digit ending lines does not count", edgeLines(24, 40, "abcdefghijk1"), 16, {0}},
        {"a bracket ending lines does not count", edgeLines(24, 40, "abcdefghijk]"), 16, {0}},
        {"twelfth letter ending 2 of 512 lines (h >> 8 = 2) does not count",
         joined(edgeLines(2, 40, "l"), edgeLines(510, 40, "abcdefghijk")), 16, {0}},
        {"twelfth letter ending 3 of 513 lines counts", joined(edgeLines(3, 40, "l"), edgeLines(509, 40, "abcdefghijk")),
         16, {16, 0, 40}},
        // Step 1: CR count m against h = 16 line feeds: h < 8m < 7h or 8m > 9h clears.
        {"8m = h keeps it", edgeLines(16, 40, twelve, 2), 16, {16, 0, 40}},
        {"8m just above h clears it", edgeLines(16, 40, twelve, 3), 16, {0}},
        {"8m just below 7h clears it", edgeLines(16, 40, twelve, 13), 16, {0}},
        {"8m = 7h keeps it", edgeLines(16, 40, twelve, 14), 16, {16, 0, 40}},
        {"8m = 9h keeps it", edgeLines(16, 40, twelve, 18), 16, {16, 0, 40}},
        {"8m above 9h clears it", edgeLines(16, 40, twelve, 19), 16, {0}},
        // Step 2: L = 8 (control bytes) and L = 8 sep still keep the stages.
        {"L = 8 control bytes keeps the stages", joined(repeatedText("tea ", 700), Bytes(100, 1)), 31, {35, 0, 31}},
        {"L one below clears every stage", nonTextFailing, 31, {32, 0, 30}},
        {"L = 8 separators keeps the stages", repeatedText("teaotea ", 800), 31, {35, 0, 31}},
        {"L one above clears every stage", joined(repeatedText("teaotea ", 800), bytesOf("t")), 31, {32, 0, 32}},
        // Step 3: latin needs 7 latinScore > r; without it 7 cyrillicScore > r keeps case coding.
        {"7 latinScore = r is not Latin", repeatedText("txx xxxx ", 900), 3, {0}},
        {"one more a is Latin", latinPassing, 3, {35, 0, 131}},
        {"7 cyrillicScore = r clears case coding", repeatedBytes(cyrillicPiece, 100), 3, {0}},
        {"one more е keeps it", cyrillicPassing, 3, {3, 0, 131}},
        // Step 4: punctuation spacing needs f > 100 and 7f > 6b.
        {"f = b = 101 keeps punctuation spacing", repeatedText("ab, ", 404), 4, {36, 0, 147}},
        {"f = b = 100 clears it", repeatedText("ab, ", 400), 4, {32, 0, 143}},
        {"7f = 6b clears it", joined(repeatedText("ab, ", 432), repeatedText("ab,c ", 90)), 4, {32, 0, 9}},
        {"7f just above 6b keeps it", joined(repeatedText("ab, ", 436), repeatedText("ab,c ", 85)), 4, {36, 0, 8}},
        // Step 4: space runs need e > 100 and sp < 64e.
        {"e = 100 clears space runs", repeatedText("ab  ", 204), 8, {32, 0, 203}},
        {"e = 102 keeps them", repeatedText("ab  ", 208), 8, {40, 0, 207}},
        {"sp = 64e clears them", joined(repeatedText("a ", 12848), repeatedText("ab  ", 208)), 8, {32, 0, 255}},
        {"sp just below 64e keeps them", joined(repeatedText("a ", 12846), repeatedText("ab  ", 208)), 8,
         {40, 0, 253}},
        // Step 5: L = 16 sp keeps bit 0; one byte more clears it.
        {"L = 16 sp keeps the variant bit", repeatedText("tea.tea.tea.tea ", 1600), 3, {35, 0, 63}},
        {"L above 16 sp clears it", joined(repeatedText("tea.tea.tea.tea ", 1600), bytesOf("t")), 3, {34, 0, 64}},
    };
    for (const DecisionEdge& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyse(c.text, c.requested).header, c.header);
    }
}

TEST(TextAnalysis, CrLfNeedsMoreThanHalfTheLineFeeds) {
    // h = 10 line feeds, g = 5 of them after CR: h < 2g fails, so LF mode.
    const AnalysisResult even = analyse(joined(repeatedText("ab\r\n", 20), repeatedText("ab\n", 15)), 16);
    EXPECT_EQ(even.state.crlf, 0);
    EXPECT_EQ(even.state.eolByte, 10);
    EXPECT_EQ(even.state.lineWidth, 35 / 10 - 1);
    // h = 9, g = 5: CR LF mode, and the width loses one more byte.
    const AnalysisResult odd = analyse(joined(repeatedText("ab\r\n", 20), repeatedText("ab\n", 12)), 16);
    EXPECT_EQ(odd.state.crlf, 1);
    EXPECT_EQ(odd.state.eolByte, 13);
    EXPECT_EQ(odd.state.lineWidth, 32 / 9 - 2);
}

Bytes decodeHeader(const Bytes& header, int& flags, LineState& state) {
    StreamBuffer* buffer = bufferFromBytes(header);
    StreamBuffer* previous = testContext().header;
    testContext().header = buffer;
    analyseText(testContext(), state, flags, nullptr);
    Bytes rest(buffer->cursor, buffer->cursor + (buffer->room > 0 ? buffer->room : 0));
    testContext().header = previous;
    delete buffer;
    return rest;
}

TEST(TextAnalysis, DecoderReadsTheHeaderBytesBack) {
    int flags = -1;
    LineState state{};
    EXPECT_EQ(decodeHeader({0, 99}, flags, state), Bytes{99});
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(decodeHeader({53, 1, 71, 99}, flags, state), Bytes{99});
    EXPECT_EQ(flags, 53);
    EXPECT_EQ(state.crlf, 1);
    EXPECT_EQ(state.eolByte, 13);
    EXPECT_EQ(state.lineWidth, 71);
    EXPECT_EQ(state.widthBias, 0);
    decodeHeader({16, 7, 40}, flags, state);
    EXPECT_EQ(state.crlf, 7);  // skips line unwrapping; any nonzero byte means CR LF
    EXPECT_EQ(state.eolByte, 13);
}

TEST(TextAnalysisDeath, HeaderThatEndsEarlyOrHoldsUnknownFlagsIsFatal) {
    const Bytes cases[] = {{}, {31}, {31, 0}, {64, 0, 40}, {255, 0, 40}};
    for (const Bytes& header : cases) {
        EXPECT_EXIT(
            runLikeProgram([&] {
                stdoutToStderr();
                int flags = 0;
                LineState state{};
                decodeHeader(header, flags, state);
            }),
            ::testing::ExitedWithCode(kTextFatalExitCode), "Error: damaged text trick header!");
    }
}

}  // namespace
