// Trick chain: parameter syntax, trick numbers in the header stream, record reversal.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <unistd.h>

#include <string>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "tests/support/stream_harness.h"
#include "tricks/records/record_reversal.h"
#include "tricks/sampled/sampled_trick.h"
#include "tricks/trick_chain.h"
#include "base/trick_parameter.h"

namespace {

// Runs data through encodeTrickChain and decodeTrickChain, or through the record reversal
// functions alone, and checks the header bytes, the archive and the restored data. The chain picks
// a trick from the number in the text and writes that number as the first header byte, from which
// the decoder picks the matching inverse. Tests without the archive harness set the header pointer
// of the shared testContext() themselves. Fatal errors end the process, so those cases run in the
// child of a death test.
TrickRoundTrip roundTripChain(const Bytes& data, const char* trickText, int order = 12) {
    return roundTripThroughArchive(
        data, [trickText](StreamBuffer*& list) { encodeTrickChain(testContext(), trickText, list); },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 48, order);
}

// The 12 bytes that record reversal writes in place of a record's closing NUL.
Bytes separator() { return Bytes(kRecordSeparator, kRecordSeparator + 12); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives the bare output of record reversal. The encoder allocates four times the input, so the
// buffer is trimmed to what was written before its bytes are compared. Input and output are
// separate buffers, and both are freed here.
Bytes transformed(const Bytes& data) {
    StreamBuffer* input = bufferFromBytes(data);
    StreamBuffer* out = reverseRecords(input);
    out->trimAndRewind();
    const Bytes result = bytesFromBuffer(out);
    delete out;
    delete input;
    return result;
}

}  // namespace

// The value is forced into lo..hi ("(12)" with hi 9 gives 9, "(0)" with lo 1 gives 1), and
// characters that are not digits are skipped, so "(-3)" gives 3. Without an opening bracket
// nothing is consumed and the fallback is returned, while repeated closing brackets are all
// stepped over.
TEST(TrickParameter, Examples) {
    const struct {
        const char* text;
        uint32_t lo, hi, fallback;
        uint32_t value;
        const char* rest;
    } cases[] = {
        {"(7)", 0, 9, 5, 7, ""},
        {"(x7)", 0, 9, 5, 7, ""},
        {"(-3)", 0, 9, 5, 3, ""},
        {"(12)", 0, 9, 5, 9, ""},
        {"()", 0, 9, 5, 5, ""},
        {"(", 0, 9, 5, 5, ""},
        {"((7))", 0, 9, 5, 7, ""},
        {"(7))x", 0, 9, 5, 7, "x"},
        {"7", 0, 9, 5, 5, "7"},
        {"", 0, 31, 31, 31, ""},
        {"(0)", 1, 9, 5, 1, ""},
        {"(4294967297)", 0, 31, 31, 1, ""},  // wraps at 32 bits
        {"(12)(3)", 0, 31, 31, 12, "(3)"},
    };
    for (const auto& c : cases) {
        // The parser moves the pointer it is given, so it gets a copy; the original is still
        // needed for the failure messages.
        const char* position = c.text;
        EXPECT_EQ(parseTrickParameter(position, c.lo, c.hi, c.fallback), c.value) << c.text;
        EXPECT_STREQ(position, c.rest) << c.text;
    }
}

TEST(TrickChain, NoTrickEmptyTrickAndZeroGiveTheSameEntry) {
    const Bytes data = bytesOf("some data that goes through without a trick\n");
    const TrickRoundTrip none = roundTripChain(data, nullptr);
    const TrickRoundTrip empty = roundTripChain(data, "");
    const TrickRoundTrip zero = roundTripChain(data, "0");
    EXPECT_EQ(none.header, Bytes{0});
    EXPECT_EQ(none.archive, empty.archive);
    EXPECT_EQ(none.archive, zero.archive);
    EXPECT_EQ(none.restored, data);
    EXPECT_TRUE(none.consumedExactly);
}

// The text "12" names no known trick, yet it does not fail here: with no data the number in the
// text has no effect and trick 0 is written.
TEST(TrickChain, EmptyDataAlwaysUsesTrickZero) {
    for (const char* text : {"5", "2(12)", "12"}) {
        const TrickRoundTrip result = roundTripChain(Bytes(), text);
        EXPECT_EQ(result.header, Bytes{0}) << text;
        EXPECT_EQ(result.restored, Bytes()) << text;
    }
}

// The empty pattern accepts any output, so this checks just the exit code: a process ending with
// -1 is seen as 255. The wording is checked in MessagesOfUnknownTricks.
TEST(TrickChainDeath, UnknownAndUnavailableTricks) {
    const Bytes data = bytesOf("abc");
    for (const char* text : {"12", "6", "-1", "9"})
        EXPECT_EXIT(runLikeProgram([&] { roundTripChain(data, text); }), ::testing::ExitedWithCode(255), "") << text;
}

// Three bytes of text hold no code to filter, so the trick keeps its number 3 and writes mode 2,
// which the decoder takes as sampled data.
TEST(TrickChain, ExecutableTrickOnDataThatIsNoCodeFallsBack) {
    const Bytes data = bytesOf("abc");
    const TrickRoundTrip result = roundTripChain(data, "3");
    // An ASSERT, because the two lines below index into the header.
    ASSERT_GE(result.header.size(), 2u);
    EXPECT_EQ(result.header[0], 3);
    EXPECT_EQ(result.header[1], 2);
    EXPECT_EQ(result.restored, data);
}

TEST(TrickChainDeath, HeaderStreamEndingEarly) {
    // No trick number at all, and trick 3 without its mode byte.
    for (const Bytes& header : {Bytes{}, Bytes{3}}) {
        EXPECT_EXIT(
            runLikeProgram([&] {
                // No encoder runs here: the header is placed in the context by hand, and the
                // decoder is expected to end the process when it asks for a byte that is not
                // there.
                StreamBuffer* stream = bufferFromBytes(header);
                testContext().header = stream;
                FILE* archive = fileFromBytes(Bytes{0xFF, 0, 0, 0, 0});
                decodeTrickChain(testContext(), archive);
            }),
            ::testing::ExitedWithCode(255), "");
    }
}

// Each record is written backwards and its NUL replaced by the separator: "ab", NUL, "c", NUL
// becomes "ba", separator, "c", separator. Five lone NULs turn into 5 * 12 = 60 bytes, more than
// the 20 that four times the input allows, so the buffer has to grow.
TEST(RecordReversal, ByteExamples) {
    const struct {
        const char* label;
        Bytes input;
        Bytes output;
    } cases[] = {
        {"one record", {0x61, 0x62, 0x63, 0x00}, concat({{0x63, 0x62, 0x61}, separator()})},
        {"single NUL", {0x00}, separator()},
        {"one-byte record", {0x78, 0x00}, concat({{0x78}, separator()})},
        {"two records", {0x61, 0x62, 0x00, 0x63, 0x00}, concat({{0x62, 0x61}, separator(), {0x63}, separator()})},
        {"five NULs grow the buffer", Bytes(5, 0), concat({separator(), separator(), separator(), separator(), separator()})},
    };
    for (const auto& c : cases) {
        // The transform is compared by itself first, since a round trip alone would also pass if
        // encoder and decoder shared the same mistake.
        EXPECT_EQ(transformed(c.input), c.output) << c.label;
        const TrickRoundTrip result = roundTripChain(c.input, "5");
        EXPECT_EQ(result.header, Bytes{5}) << c.label;
        EXPECT_EQ(result.restored, c.input) << c.label;
        EXPECT_TRUE(result.consumedExactly) << c.label;
    }
}

// The encoder puts a separator behind the last record whether or not a NUL closed it, and the
// decoder turns that into a NUL. Data without a final NUL would come back one byte longer, so it
// is stored under trick 0 instead.
TEST(RecordReversal, DataNotEndingInNulIsStoredAsTrickZero) {
    // The explicit length 7 keeps the NUL in the middle; a plain C string would end at "abc".
    const Bytes data = bytesOf(std::string("abc\0def", 7));
    const TrickRoundTrip reversed = roundTripChain(data, "5");
    const TrickRoundTrip plain = roundTripChain(data, "0");
    EXPECT_EQ(reversed.header, Bytes{0});
    EXPECT_EQ(reversed.archive, plain.archive);
    EXPECT_EQ(reversed.restored, data);
}

TEST(RecordReversal, RoundTripsOfRecordLists) {
    // NUL-terminated word lists: every line of the texts as a C string.
    std::vector<Bytes> inputs;
    Bytes strings;
    for (int i = 0; i < 3000; ++i) {
        // 7919 shares no factor with 1000, so the numbers visit 0 to 999 in scattered order, three
        // times over. Every third record has no ".txt", which varies the record lengths.
        const std::string record = "/usr/share/item" + std::to_string(i * 7919 % 1000) + (i % 3 ? ".txt" : "");
        strings.insert(strings.end(), record.begin(), record.end());
        strings.push_back(0);
        if (i % 500 == 0)
            strings.push_back(0);  // empty records too
    }
    inputs.push_back(strings);
    for (const std::string& name : corpusFiles()) {
        if (name != "alice29.txt" && name != "urls.10K" && name != "busybox.i386")
            continue;
        Bytes records = readFileBytes(corpusDir() + "/" + name);
        for (uint8_t& byte : records)
            if (byte == '\n')
                byte = 0;
        // The final NUL makes the data acceptable to trick 5; without it the header would hold 0.
        records.push_back(0);
        inputs.push_back(records);
    }
    for (const Bytes& input : inputs) {
        const TrickRoundTrip result = roundTripChain(input, "5");
        EXPECT_EQ(result.header, Bytes{5});
        EXPECT_EQ(result.restored, input);
        EXPECT_TRUE(result.consumedExactly);
    }
}

TEST(RecordReversal, DamagedStreamStaysInBounds) {
    // A transformed stream without separators restores to something of the
    // wrong length; it must not read past its buffer.
    StreamBuffer* damaged = bufferFromBytes(bytesOf("no separator here"));
    StreamBuffer* out = restoreRecords(damaged);
    out->trimAndRewind();
    // With no separator to split at, the whole stream counts as one record: 17 characters reversed
    // and one NUL, 18 bytes in all.
    EXPECT_EQ(bytesFromBuffer(out), concat({bytesOf("ereh rotarapes on"), {0}}));
    delete out;
    delete damaged;
}

namespace {

}  // namespace

TEST(TrickChain, TextAndSampledTricksThroughTheChain) {
    REQUIRE_CORPUS();
    ScopedDirectory inData(dictionaryDirectory());
    const struct {
        const char* file;
        const char* trick;
    } cases[] = {
        {"alice29.txt", "2"}, {"alice29.txt", "2(12)"}, {"alsa-Front_Center.wav", "4"},
        {"camera.pgm", "4(1)"}, {"asyoulik.txt", "4"}, {"x", "2"},
    };
    for (const auto& c : cases) {
        const Bytes data = readFileBytes(corpusDir() + "/" + c.file);
        const TrickRoundTrip result = roundTripChain(data, c.trick);
        ASSERT_FALSE(result.header.empty());
        // Works because each trick number in the table is a single digit at the start of the text;
        // "2(12)" gives 2. Text under trick 4 keeps its number as well, even though it is no
        // sampled data.
        EXPECT_EQ(result.header[0], c.trick[0] - '0') << c.file;
        EXPECT_EQ(result.restored, data) << c.file << " -t" << c.trick;
        EXPECT_TRUE(result.consumedExactly) << c.file;
    }
}

TEST(TrickChain, ExecutableModeTwoDecodesAsSampledData) {
    REQUIRE_CORPUS();
    const Bytes data = readFileBytes(corpusDir() + "/alsa-Noise.wav");
    const TrickRoundTrip result = roundTripThroughArchive(
        data,
        [](StreamBuffer*& list) {
            // The form an executable-trick encoder writes when its filter does not apply.
            testContext().header->putByte(3);
            // Number and mode go in before encodeSampled runs, because the decoder reads them in
            // this order before it hands over to the sampled decoder.
            testContext().header->putByte(2);
            encodeSampled(testContext(), "", list, trickChainCalls());
        },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 48);
    EXPECT_EQ(result.restored, data);
    EXPECT_TRUE(result.consumedExactly);
}

namespace {

// Runs `body` with standard output sent to standard error, where death tests
// look for the fatal error line.
template <typename Body>
void withOutputOnStderr(Body body) {
    // The redirection is not undone, so this belongs inside a death-test child, whose output ends
    // with it.
    dup2(2, 1);
    body();
}

// Feeds the decoder a header written by hand and a five-byte archive. It is meant for headers on
// which decoding ends the process, so nothing is handed back.
void decodeChainWithHeader(const Bytes& header) {
    withOutputOnStderr([&header] {
        StreamBuffer* stream = bufferFromBytes(header);
        testContext().header = stream;
        FILE* archive = fileFromBytes(Bytes{0xFF, 0, 0, 0, 0});
        decodeTrickChain(testContext(), archive);
    });
}

}  // namespace

// Values that would look valid after losing their high bits: 4294967300 is 2^32 + 4, 4294967298 is
// 2^32 + 2, and -4294967292 is 4 - 2^32. In the same way 256 would become 0 if cut to a header
// byte before the check. The number in the message stops at 2147483647.
TEST(TrickChainDeath, MessagesOfUnknownTricks) {
    const Bytes data = bytesOf("abc");
    // Two digits are never stepped over; numbers past the int range stay
    // unknown instead of wrapping round to 4 or 2.
    for (const char* text : {"12", "6", "-1", "9", "256", "4294967300", "4294967298(1)", "-4294967292"})
        EXPECT_EXIT(runLikeProgram([&] { withOutputOnStderr([&] { roundTripChain(data, text); }); }), ::testing::ExitedWithCode(255),
                    "Error: unknown trick -?[0-9]+ \\(valid: 0, [0-9, ]*\\)!")
            << text;
    // The number read, and the tricks there are, follow the message.
    EXPECT_EXIT(runLikeProgram([&] { withOutputOnStderr([&] { roundTripChain(data, "4294967300"); }); }),
                ::testing::ExitedWithCode(255), "Error: unknown trick 2147483647 \\(valid: 0, ");
    // Here the bad number comes from the header and not from the text, so the decoder has to
    // reject it with the same message.
    for (const Bytes& header : {Bytes{6}, Bytes{255}})
        EXPECT_EXIT(runLikeProgram([&] { decodeChainWithHeader(header); }), ::testing::ExitedWithCode(255),
                    "Error: unknown trick " + std::to_string(header[0]) + " \\(valid: 0, [0-9, ]*\\)!");
    for (const Bytes& header : {Bytes{}, Bytes{3}})
        EXPECT_EXIT(runLikeProgram([&] { decodeChainWithHeader(header); }), ::testing::ExitedWithCode(255),
                    "Error: unknown trick \\(the header ends before [a-z' ]+\\)!")
            << header.size();
    // Modes 0 and 1 of trick 3 without their length and streams.
    for (const Bytes& header : {Bytes{3, 0}, Bytes{3, 1}})
        EXPECT_EXIT(runLikeProgram([&] { decodeChainWithHeader(header); }), ::testing::ExitedWithCode(255),
                    "Error: .EXE integrity check!");
    // Trick 1 whose header stream ends before its total length.
    EXPECT_EXIT(runLikeProgram([&] { decodeChainWithHeader(Bytes{1}); }), ::testing::ExitedWithCode(255),
                "Error: damaged archive \\(segmentation header\\)!");
}

TEST(TrickChain, TrickNumberIsReadLikeAtoi) {
    // Both records end in a NUL, so trick 5 really applies. Otherwise the fallback to trick 0
    // would make each case show 0 and hide how the number was read.
    const Bytes records = bytesOf(std::string("ab\0cd\0", 6));
    const struct {
        const char* text;
        int trick;
    } cases[] = {
        {"5", 5}, {" 5", 5}, {"\t+5", 5}, {"05", 5}, {"x5", 0}, {"", 0}, {"-0", 0}, {"+", 0},
    };
    // Leading blanks, a sign and leading zeros are accepted, and text without a leading number
    // counts as 0, so "x5" is stored without a trick instead of being refused.
    for (const auto& c : cases) {
        const TrickRoundTrip result = roundTripChain(records, c.text);
        ASSERT_FALSE(result.header.empty()) << c.text;
        EXPECT_EQ(result.header[0], c.trick) << "'" << c.text << "'";
        EXPECT_EQ(result.restored, records) << c.text;
    }
}

TEST(TrickChain, BlankBeforeTextTrickLeavesItsParameterUnread) {
    // " 2(12)" selects trick 2, but the text trick reads its parameter from the
    // second character, the 2: no '(' there, so it takes its default 31.
    REQUIRE_CORPUS();
    ScopedDirectory inData(dictionaryDirectory());
    Bytes text = readFileBytes(corpusDir() + "/alice29.txt");
    text.resize(30000);
    const TrickRoundTrip blank = roundTripChain(text, " 2(12)");
    const TrickRoundTrip plain = roundTripChain(text, "2");
    const TrickRoundTrip twelve = roundTripChain(text, "2(12)");
    ASSERT_FALSE(blank.header.empty());
    EXPECT_EQ(blank.header[0], 2);
    // Equal archives show that " 2(12)" was coded exactly like "2", with the parameter ignored.
    EXPECT_EQ(blank.archive, plain.archive);
    // Shows that the parameter matters for this text; if "2" and "2(12)" gave the same header, the
    // comparison above would prove nothing.
    EXPECT_NE(blank.header, twelve.header);
    EXPECT_EQ(blank.restored, text);
}

TEST(TrickChain, DecodersUseTheEncodersOrderCapsAboveTheEntryOrder) {
    // With an entry order above 12 a decoder buffer with another cap than its
    // encoder's would decode a different model: trick 0 and 4 code with cap
    // 128, record reversal with 12.
    REQUIRE_CORPUS();
    ScopedDirectory inData(dictionaryDirectory());
    Bytes records = readFileBytes(corpusDir() + "/urls.10K");
    records.resize(60000);
    for (uint8_t& byte : records)
        if (byte == '\n')
            byte = 0;
    // Cutting the file at 60000 bytes can end it inside a line, so the last byte is set to NUL;
    // otherwise trick 5 would fall back to trick 0 and its cap of 12 would go untested.
    records.back() = 0;
    Bytes samples = readFileBytes(corpusDir() + "/alsa-Front_Center.wav");
    const struct {
        const Bytes* data;
        const char* trick;
    } cases[] = {{&records, "0"}, {&records, "5"}, {&samples, "4(1)"}, {&records, "4"}};
    // Orders 24 and 64 lie between the caps 12 and 128, so a decoder buffer with the wrong one
    // would model at another order than its encoder. The default order 12 of roundTripChain could
    // not show the difference.
    for (const auto& c : cases)
        for (const int order : {24, 64}) {
            const TrickRoundTrip result = roundTripChain(*c.data, c.trick, order);
            EXPECT_EQ(result.restored, *c.data) << c.trick << " order " << order;
            EXPECT_TRUE(result.consumedExactly) << c.trick << " order " << order;
        }
}

// Looks at the buffers themselves: order cap, variant, place in the list and reading state after
// encoding, then the capacity and cap of the restored buffer.
TEST(RecordReversal, OutputBuffersAndCaps) {
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    const Bytes data = bytesOf(std::string("abcdefgh\0", 9));
    StreamBuffer* list = bufferFromBytes(data);
    list->next = new StreamBuffer(16, 3, nullptr);
    StreamBuffer* behind = list->next;
    // In normal use the chain has written the trick number before the trick runs, so the test does
    // the same. The header check at the end shows that record reversal adds no bytes of its own.
    header.putByte(5);
    encodeRecordReversal(testContext(), "rest", list, trickChainCalls());
    EXPECT_EQ(list->maxOrder, 12);
    EXPECT_EQ(list->variant, 0);
    EXPECT_EQ(list->next, behind) << "the transformed buffer takes the input's place";
    EXPECT_EQ(list->room, list->capacity) << "handed on in reading mode";
    EXPECT_EQ(bytesFromBuffer(list), concat({bytesOf("hgfedcba"), separator()}));
    // The restored buffer of the decoder: cap 128, like a loaded file.
    StreamBuffer* restored = restoreRecords(list);
    EXPECT_EQ(restored->maxOrder, 128);
    EXPECT_EQ(restored->capacity, 10) << "capacity D / 2 for D = 20";
    // Cuts the spare tenth byte off, so that the comparison sees just the 9 bytes written.
    restored->trimAndRewind();
    EXPECT_EQ(bytesFromBuffer(restored), data);
    delete restored;
    delete list;
    header.trimAndRewind();
    EXPECT_EQ(bytesFromBuffer(&header), Bytes{5});
    // Cleared before the local header buffer is destroyed, so that later tests do not find a
    // dangling pointer in the shared context.
    testContext().header = nullptr;
}

TEST(RecordReversal, EncoderCapacityIsFourTimesTheInput) {
    // A thousand letters without a NUL form one open record. It still gets its separator, so 1012
    // of the 4000 bytes are used and 2988 remain.
    StreamBuffer* input = bufferFromBytes(Bytes(1000, 0x41));
    StreamBuffer* out = reverseRecords(input);
    EXPECT_EQ(out->capacity, 4000);
    EXPECT_EQ(out->room, 4000 - 1012);
    EXPECT_EQ(out->maxOrder, 12);
    delete out;
    delete input;
}
