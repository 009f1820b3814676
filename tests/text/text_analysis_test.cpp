// Tests of the text analysis: line parameters, stage decisions on crafted texts and the header bytes.
#include <gtest/gtest.h>

#include <string>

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

Bytes decodeHeader(const Bytes& header, int& flags, LineState& state) {
    StreamBuffer* buffer = bufferFromBytes(header);
    StreamBuffer* previous = g_headerStream;
    g_headerStream = buffer;
    analyseText(state, flags, nullptr);
    Bytes rest(buffer->cursor, buffer->cursor + (buffer->room > 0 ? buffer->room : 0));
    g_headerStream = previous;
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
            {
                stdoutToStderr();
                int flags = 0;
                LineState state{};
                decodeHeader(header, flags, state);
            },
            ::testing::ExitedWithCode(kTextFatalExitCode), "Error: damaged text trick header!");
    }
}

}  // namespace
