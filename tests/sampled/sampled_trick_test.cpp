// Tests of the sampled-data trick: header bytes, residuals, tagged form, damaged headers, round trips.
#include "tricks/sampled/sampled_trick.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "tests/sampled/sampled_signals.h"
#include "tests/support/stream_harness.h"
#include "tricks/text/text_trick.h"
#include "tricks/trick_chain.h"

namespace {

struct Encoded {
    Bytes header;  // the bytes the trick appended to the header stream
    Bytes data;    // the head buffer of the output list
};

// Runs the encoder alone on `data` with a fresh header stream.
Encoded encodeOnly(const Bytes& data, const char* text) {
    const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
    StreamBuffer header(1024, 2, nullptr);
    // The shared context now points at a buffer on this stack frame. It must be set back to
    // nullptr before returning, or the next user of the context would follow a dangling pointer.
    testContext().header = &header;
    StreamBuffer* list = bufferFromBytes(data);
    encodeSampled(testContext(), text, list, trickChainCalls());
    header.trimAndRewind();
    // Copies both results out before the buffers go away. Only the head of the list is copied, so
    // for text, where the list can hold more buffers, textTrickOnly walks the chain instead.
    Encoded result{bytesFromBuffer(&header), bytesFromBuffer(list)};
    EXPECT_EQ(list->room, list->capacity) << "the output is handed on in reading mode";
    delete list;
    testContext().header = nullptr;
    return result;
}

// Sends the encoder's output through an archive and back, unlike encodeOnly, which stops at the
// encoder. The caller gets the restored bytes, the header bytes, and whether the archive was read
// exactly to its end.
TrickRoundTrip roundTrip(const Bytes& data, const char* text) {
    const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
    return roundTripThroughArchive(
        data, [text](StreamBuffer*& list) { encodeSampled(testContext(), text, list, trickChainCalls()); },
        [](FILE* archive) { return decodeSampled(testContext(), archive, trickChainCalls()); });
}

// Decodes a hand-made entry: `header` as the header stream, `payload` as the
// one coded stream of the archive.
Bytes decodeCrafted(const Bytes& header, const Bytes& payload) {
    testContext().modelOrder = 12;
    EXPECT_TRUE(testEngine().holdArena(96));
    // The payload goes through the real stream coder, so the decoder reads it from an archive as
    // usual, while the header bytes bypass the archive and reach the decoder through the context.
    // This lets a test pair any header with any payload, including pairs the encoder would not
    // write.
    const Bytes archiveBytes = encodeStreamList(bufferFromBytes(payload));
    FILE* archive = fileFromBytes(archiveBytes);
    StreamBuffer* headerStream = bufferFromBytes(header);
    testContext().header = headerStream;
    StreamBuffer* restored = decodeSampled(testContext(), archive, trickChainCalls());
    const Bytes result = bytesFromBuffer(restored);
    delete restored;
    delete headerStream;
    testContext().header = nullptr;
    std::fclose(archive);
    return result;
}

// Stores each word low byte first, so 0x3005 becomes the bytes 05 30.
Bytes wordsOf(std::initializer_list<uint16_t> words) {
    Bytes data;
    for (const uint16_t w : words) {
        data.push_back(static_cast<uint8_t>(w));
        data.push_back(static_cast<uint8_t>(w >> 8));
    }
    return data;
}

// Takes `a` by value, so appending to it leaves the caller's bytes unchanged.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A smooth mono 16-bit signal whose words all lie in 0x1800..0x1FFF, the
// range that the detector counts as tagged.
Bytes taggedRangeWords(size_t n) {
    Bytes data;
    for (size_t i = 0; i < n; ++i) {
        // The sine moves the word at most 0x3F0 away from 0x1C00, giving 0x1810..0x1FF0, so the
        // top four bits stay 1. The first word is exactly 0x1C00 because sin(0) is 0;
        // TaggedFormBytes relies on that.
        const uint16_t w = static_cast<uint16_t>(0x1C00 + std::lround(0x3F0 * std::sin(static_cast<double>(i) * 0.01)));
        data.push_back(static_cast<uint8_t>(w));
        data.push_back(static_cast<uint8_t>(w >> 8));
    }
    return data;
}

// The header byte packs three things: layout in the low four bits, the signed flag in bit 4 and
// the order in the top three. For example, 0x86 is layout 6, unsigned, order 4.
int layoutOf(const Bytes& header) { return header.at(0) & 15; }

TEST(SampledTrick, SawtoothTakesBytesWithOrderZero) {
    const Encoded e = encodeOnly(sawtooth(3000), "");
    ASSERT_EQ(e.header.size(), 1u);
    // Masks out the signed flag, since a sawtooth steps by 1 modulo 256 under either reading and
    // both choices are acceptable.
    EXPECT_EQ(e.header[0] & ~16, 0) << "layout 0, order 0";
    ASSERT_EQ(e.data.size(), 3000u);
    // Byte residuals are stored with 32 added. The first byte is 0 predicted as 0, giving 32; each
    // later one is 1 above its predecessor, giving 33. The wrap from 255 to 0 gives -255 + 32 =
    // -223, which is also 33 modulo 256.
    EXPECT_EQ(e.data[0], 32);
    for (size_t i = 1; i < e.data.size(); ++i)
        ASSERT_EQ(e.data[i], 33) << i;
}

TEST(SampledTrick, ConstantDataGoToTextOrToLayoutSeven) {
    const Bytes constant(4000, 0x41);
    EXPECT_EQ(encodeOnly(constant, "").header.at(0), 8);  // the text trick's bytes follow
    const Encoded e = encodeOnly(constant, "(1)");
    EXPECT_EQ(e.header, Bytes{7}) << "layout 7, unsigned, order 0 (all orders tie)";
    // With byte 0 set apart, 1999 words fill bytes 1 to 3998. Only the first word of each of the
    // two channels differs from its prediction; every later residual is 0 and is stored as 0x2020.
    Bytes expected(4000, 0x20);
    expected[0] = 0x41;                      // the byte before the first word
    expected[1] = expected[2] = 0x61;        // 0x4141 - 0 + 0x2020
    expected[3] = expected[4] = 0x61;        // the other channel's first word
    expected[3999] = 0x41;                   // the last byte completes no word
    EXPECT_EQ(e.data, expected);
}

TEST(SampledTrick, ParameterOneNeverWritesTheTextHeader) {
    // Mixes empty, tiny, text-like and random inputs, because text and short data are what would
    // otherwise be handed to the text trick. Even the empty input must yield one header byte.
    const Bytes inputs[] = {Bytes(),        Bytes{7},          prose(5),         prose(9),
                            prose(20000),   Bytes(300, 0x20),  sawtooth(2),      randomBytes(9, 4)};
    for (const Bytes& data : inputs) {
        const Encoded e = encodeOnly(data, "(1)");
        ASSERT_EQ(e.header.size(), 1u) << data.size();
        EXPECT_NE(e.header[0], 8) << data.size();
        EXPECT_LT(layoutOf(e.header), 8) << data.size();
    }
    EXPECT_EQ(encodeOnly(prose(20000), "").header.at(0), 8);
    // An explicit 0 acts like no parameter at all: prose still goes to the text trick.
    EXPECT_EQ(encodeOnly(prose(20000), "(0)").header.at(0), 8);
}

TEST(SampledTrick, ShortDataGoToTextOrAreWordPredicted) {
    // Covers each length from 0 to 8. Under "(1)" such data still gets layout 7, which sets byte 0
    // apart; 8 bytes then make three words and leave one byte over.
    for (size_t n = 0; n <= 8; ++n) {
        const Bytes data = randomBytes(n, static_cast<uint32_t>(n));
        EXPECT_EQ(encodeOnly(data, "").header.at(0), 8) << n;
        EXPECT_EQ(layoutOf(encodeOnly(data, "(1)").header), 7) << n;
    }
}

TEST(SampledTrick, OddStartEvenLengthKeepsFirstAndLastByte) {
    // Dropping one byte of 40000 moves every word to an odd offset, and the first byte left is the
    // high half of a broken word. The byte pushed next restores the length to 40000, so 19999
    // whole words lie between two lone bytes.
    Bytes data = dropFront(sineWords(20000, 1), 1);
    data.push_back(0xC3);  // even length: the last byte completes no word
    const Encoded e = encodeOnly(data, "");
    EXPECT_EQ(layoutOf(e.header), 5);
    ASSERT_EQ(e.data.size(), data.size());
    EXPECT_EQ(e.data.front(), data.front());
    EXPECT_EQ(e.data.back(), 0xC3);
}

TEST(SampledTrick, SmoothWordsGiveSmallResidualsAroundTwoSpaces) {
    const Encoded e = encodeOnly(sineWords(20000, 2), "");
    EXPECT_EQ(layoutOf(e.header), 6);
    EXPECT_TRUE(e.header[0] & 16) << "signed samples";
    EXPECT_GT(e.header[0] >> 5, 0) << "a higher order beats the previous sample on a sine";
    size_t nearTwoSpaces = 0;
    // Residual words are stored low byte first with 0x2020 added, so p + 1 is the high byte. It
    // equals 0x20 exactly for residuals from -32 to 223, where the low byte neither borrows nor
    // carries.
    for (size_t p = 0; p + 1 < e.data.size(); p += 2)
        nearTwoSpaces += e.data[p + 1] == 0x20;
    // Of the 40000 words, more than 36000 must have such a small residual.
    EXPECT_GT(nearTwoSpaces, e.data.size() / 2 * 9 / 10);
}

TEST(SampledTrick, TaggedFormBytes) {
    const Bytes example = wordsOf({0x3005, 0x3009, 0x300F, 0x1234});
    // Each word becomes three bytes: 0xF0 plus its top four bits, then a 12-bit value, low byte
    // first. After 0x3005, the word 0x3009 is stored as the difference 4 and 0x300F as 6. The word
    // 0x1234 has tag 1 and keeps its plain value 0x234.
    const Bytes exampleTagged = {0xF3, 0x05, 0x00, 0xF3, 0x04, 0x00, 0xF3, 0x06, 0x00, 0xF1, 0x34, 0x02};
    const Bytes data = concat(example, taggedRangeWords(3000));
    const Encoded even = encodeOnly(data, "");
    EXPECT_EQ(even.header, Bytes{9});
    // Two bytes grow to three: 3004 words take 6008 bytes and come out as 9012.
    ASSERT_EQ(even.data.size(), data.size() / 2 * 3);
    EXPECT_EQ(Bytes(even.data.begin(), even.data.begin() + 12), exampleTagged);
    EXPECT_EQ(even.data[12], 0xF1);  // 0x1C00 after a tag-1 word: its plain value
    EXPECT_EQ(even.data[13], 0x00);
    EXPECT_EQ(even.data[14], 0x0C);

    // From an odd start, with a last odd byte: both are copied as they are.
    const Bytes odd = concat(concat(Bytes{0xAB}, data), Bytes{0xCD});
    const Encoded e = encodeOnly(odd, "");
    EXPECT_EQ(e.header, Bytes{10});
    // The two lone bytes add one each to the 9012 bytes of triples, so the total is 9014, and the
    // example triples begin at index 1 instead of 0.
    ASSERT_EQ(e.data.size(), 1 + data.size() / 2 * 3 + 1);
    EXPECT_EQ(e.data.front(), 0xAB);
    EXPECT_EQ(Bytes(e.data.begin() + 1, e.data.begin() + 13), exampleTagged);
    EXPECT_EQ(e.data.back(), 0xCD);
}

TEST(SampledTrick, TaggedFormDecodesFromHandMadeStreams) {
    // The wrap case adds 2 to 0xFFF and keeps 12 bits, giving 0x001 and so the word 0x3001. In the
    // damaged case the triple restores 0x1234, then 0x55 is copied and 0x66 is dropped, since at
    // most one byte is copied after the last triple.
    const struct {
        const char* name;
        Bytes header;
        Bytes payload;
        Bytes restored;
    } cases[] = {
        {"example", {9}, {0xF3, 0x05, 0x00, 0xF3, 0x04, 0x00, 0xF3, 0x06, 0x00, 0xF1, 0x34, 0x02},
         wordsOf({0x3005, 0x3009, 0x300F, 0x1234})},
        {"difference wraps at 12 bits", {9}, {0xF3, 0xFF, 0x0F, 0xF3, 0x02, 0x00}, wordsOf({0x3FFF, 0x3001})},
        {"odd start and last byte", {10}, {0x77, 0xF3, 0x05, 0x00, 0xF1, 0x34, 0x02, 0x99},
         {0x77, 0x05, 0x30, 0x34, 0x12, 0x99}},
        {"empty", {9}, {}, {}},
        {"one byte", {10}, {0x42}, {0x42}},
        {"damaged: two bytes left over", {9}, {0xF1, 0x34, 0x02, 0x55, 0x66}, {0x34, 0x12, 0x55}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeCrafted(c.header, c.payload), c.restored) << c.name;
}

TEST(SampledTrick, ResidualsDecodeFromHandMadeStreams) {
    // Of the 40 bytes, 19 words fill positions 1 to 38 and byte 39 stands alone. The first word of
    // each channel is 0x6161, which is 0x4141 + 0x2020.
    Bytes constantWords(40, 0x20);  // layout 7: byte 0 alone, then words of two channels
    constantWords[0] = 0x41;
    constantWords[1] = constantWords[2] = constantWords[3] = constantWords[4] = 0x61;
    constantWords[39] = 0x41;
    // Decoding subtracts the offset and adds the prediction. With two byte channels, 42 and 52
    // give 10 and 20; later 33 gives 10 + 1 = 11 and 31 gives 20 - 1 = 19, each from its own
    // channel's previous sample. The word 0x3234 minus 0x2020 gives 0x1214.
    const struct {
        const char* name;
        Bytes header;
        Bytes payload;
        Bytes restored;
    } cases[] = {
        {"sawtooth, layout 0", {0x00}, {32, 33, 33, 33, 33}, {0, 1, 2, 3, 4}},
        {"sawtooth read as signed", {0x10}, {32, 33, 33, 33, 33}, {0, 1, 2, 3, 4}},
        {"two byte channels", {0x01}, {42, 52, 32, 32, 33, 31}, {10, 20, 10, 20, 11, 19}},
        {"constant words, layout 7", {0x07}, constantWords, Bytes(40, 0x41)},
        {"one word, layout 4", {0x04}, {0x34, 0x32}, {0x14, 0x12}},
        {"a lone byte, layout 5", {0x05}, {0x99}, {0x99}},
        {"empty, order 4", {0x80 | 0x06}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeCrafted(c.header, c.payload), c.restored) << c.name;
}

TEST(SampledTrick, EveryValidHeaderDecodesArbitraryStreamsInBounds) {
    // Damaged streams under a header the encoder can write decode to something,
    // never outside the buffer (checked by the sanitizer build); the lengths
    // follow the layout's rules.
    int headers = 0;
    for (int header = 0; header < 256; ++header) {
        const int layout = header & 15;
        // Layouts 0 to 7 accept either sign and orders 0 to 4. Layouts 9 and 10 accept neither
        // flag nor order, so the whole byte must match. Header 8 is skipped because the text
        // trick's own header bytes would have to follow it.
        const bool valid = layout <= 7 ? (header >> 5) <= 4 : (header == 9 || header == 10);
        if (!valid)
            continue;
        ++headers;
        for (const size_t n : {0, 1, 2, 3, 4, 7, 33}) {
            // The lengths stay below 64, so header * 64 + n gives each pair of header and length
            // its own seed.
            const Bytes payload = randomBytes(n, static_cast<uint32_t>(header * 64 + n));
            const Bytes restored = decodeCrafted({static_cast<uint8_t>(header)}, payload);
            if (layout <= 7) {
                ASSERT_EQ(restored.size(), n) << header;
            } else {
                // Triples start at s = o, o + 3, ... while s < n - 2; one byte
                // after them is copied. An empty stream restores to nothing
                // (not to the one byte before a first word that is not there).
                const size_t o = layout == 10 ? 1 : 0;
                // The guard keeps the unsigned subtraction from wrapping on short input. For n = 7
                // in layout 10, o is 1 and (7 - 3 - 1) / 3 + 1 gives 2 triples with no tail, so 1
                // + 4 = 5 bytes are restored.
                const size_t triples = n >= o + 3 ? (n - 3 - o) / 3 + 1 : 0;
                const size_t tail = n > o + 3 * triples ? 1 : 0;
                const size_t expected = n < o ? n : o + 2 * triples + tail;
                ASSERT_EQ(restored.size(), expected) << header << " " << n;
            }
        }
    }
    // 8 layouts times 2 signs times 5 orders make 80, plus headers 9 and 10. The count fails if
    // the filter above ever skips or admits a header by mistake.
    EXPECT_EQ(headers, 82);
}

// The header bytes and the stream list that the text trick alone makes of `data` from `text`.
Encoded textTrickOnly(const Bytes& data, const char* text) {
    const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    StreamBuffer* list = bufferFromBytes(data);
    encodeText(testContext(), text, list, trickChainCalls());
    header.trimAndRewind();
    Encoded result{bytesFromBuffer(&header), {}};
    // Puts each buffer's maxOrder in front of its bytes, so that comparing two results also shows
    // a different order or a different split into streams, not just different content.
    for (const StreamBuffer* b = list; b != nullptr; b = b->next)
        result.data = concat(result.data, concat(Bytes{static_cast<uint8_t>(b->maxOrder)}, bytesFromBuffer(b)));
    delete list;
    testContext().header = nullptr;
    return result;
}

TEST(SampledTrick, TextIsHandedOverWithAnEmptyTrickText) {
    // Header byte 8, then exactly what the text trick writes when every stage
    // is requested, whatever parameter text the sampled trick was given.
    const Bytes text = prose(20000);
    const Encoded alone = textTrickOnly(text, "");
    // Guards the loop that follows: if flags 3 left the same header as no flags, the "(0)(3)" case
    // could not show that the leftover text is kept from the text trick.
    EXPECT_NE(alone.header, textTrickOnly(text, "(3)").header) << "the flag set must show in the header";
    // "(0)(3)": the text after the sampled trick's parameter would read as flags 3.
    for (const char* parameter : {"", "(0)", "(0)(3)"}) {
        const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
        StreamBuffer header(1024, 2, nullptr);
        testContext().header = &header;
        StreamBuffer* list = bufferFromBytes(text);
        encodeSampled(testContext(), parameter, list, trickChainCalls());
        header.trimAndRewind();
        EXPECT_EQ(bytesFromBuffer(&header), concat(Bytes{8}, alone.header)) << parameter;
        Bytes streams;
        // Must build the streams just as textTrickOnly does, order byte first and then content, or
        // the comparison means nothing.
        for (const StreamBuffer* b = list; b != nullptr; b = b->next)
            streams = concat(streams, concat(Bytes{static_cast<uint8_t>(b->maxOrder)}, bytesFromBuffer(b)));
        EXPECT_EQ(streams, alone.data) << parameter;
        delete list;
        testContext().header = nullptr;
    }
}

TEST(SampledTrick, TaggedFormOnlyForMonoWords) {
    // Two channels, every word in the tagged range: layout 6, predicted.
    Bytes stereo;
    const Bytes left = taggedRangeWords(4000);
    // Builds the second channel from the first by inverting the low byte and keeping the high one:
    // 0x1C00 is paired with 0x1CFF. Both words stay in the tagged range, so only the channel count
    // can rule out the tagged form.
    for (size_t p = 0; p < left.size(); p += 2) {
        stereo.insert(stereo.end(), {left[p], left[p + 1]});
        stereo.insert(stereo.end(), {static_cast<uint8_t>(0xFF - left[p]), left[p + 1]});
    }
    const Encoded e = encodeOnly(stereo, "");
    EXPECT_EQ(layoutOf(e.header), 6);
    // Predicted words keep their size, here 16000 bytes, whereas the tagged form would have grown
    // them to 24000.
    EXPECT_EQ(e.data.size(), stereo.size());
}

TEST(SampledTrick, OutputKeepsItsPlaceInTheList) {
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    StreamBuffer* list = bufferFromBytes(sineWords(3000, 1));
    StreamBuffer* head = list;
    // A recognisable value set before encoding, to show that the encoder leaves this field alone
    // while it sets maxOrder to 128.
    head->variant = 3;
    StreamBuffer* behind = new StreamBuffer(16, 5, nullptr);
    head->next = behind;
    encodeSampled(testContext(), "", list, trickChainCalls());
    // The caller's pointer must still name the same buffer object, and the buffer behind it must
    // still be linked, so the encoder has to replace the contents in place.
    EXPECT_EQ(list, head);
    EXPECT_EQ(list->next, behind);
    EXPECT_EQ(list->variant, 3);
    EXPECT_EQ(list->maxOrder, 128);
    delete list;
    testContext().header = nullptr;
}

TEST(SampledTrick, ParameterIsReadAndPositionReturned) {
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    // The encoder consumes only "(1)" and returns the position just after it, which lets a caller
    // go on parsing from there.
    const char* text = "(1)rest";
    StreamBuffer* list = bufferFromBytes(Bytes(100, 9));
    EXPECT_STREQ(encodeSampled(testContext(), text, list, trickChainCalls()), "rest");
    header.trimAndRewind();
    EXPECT_EQ(bytesFromBuffer(&header), Bytes{7});
    delete list;
    testContext().header = nullptr;
}

// Runs inside the child process of the death test, so the redirection does not touch the test
// program's own output. The payload is ordinary sine data, which leaves the header as the only
// cause of failure.
void decodeWithHeader(const Bytes& header) {
    dup2(2, 1);  // the fatal error line goes to standard output; the death test reads standard error
    decodeCrafted(header, sineBytes(100, 1));
}

TEST(SampledTrickDeathTest, DamagedHeaderBytesAreFatal) {
    // Each entry breaks one rule of the header byte. 0xA0 has 5 in its top three bits, 0xD4 has
    // order 6 with the sign flag on layout 4, and 0x18 and 0x2A add a sign or an order to layouts
    // that allow none.
    const struct {
        const char* name;
        Bytes header;
    } cases[] = {
        {"order 5", {0xA0}},        {"order 7", {0xE7}},          {"order 6, signed", {0xD4}},
        {"layout 11", {11}},        {"layout 15", {0x0F}},        {"layout 12, order 1", {0x2C}},
        {"text with sign", {0x18}}, {"text with order", {0x28}},  {"tagged with sign", {0x19}},
        {"tagged with order", {0x2A}}, {"header stream ended", {}},
    };
    // The message pattern accepts a minus sign as well, because the last case has no header byte
    // whose value could be printed.
    for (const auto& c : cases)
        EXPECT_EXIT(runLikeProgram([&] { decodeWithHeader(c.header); }), ::testing::ExitedWithCode(255),
                    "Error: damaged archive: sampled-data header -?[0-9]+!") << c.name;
}

struct SignalCase {
    std::string name;
    Bytes data;
};

std::vector<SignalCase> generatedSignals() {
    std::vector<SignalCase> cases;
    // Lengths 0 to 9 cross the limit of 8 bytes tested for short data. The five sine words make 10
    // bytes, enough to cut any of these lengths from.
    for (size_t n = 0; n <= 9; ++n) {
        cases.push_back({"random, " + std::to_string(n) + " bytes", randomBytes(n, 77 + static_cast<uint32_t>(n))});
        const Bytes words = sineWords(5, 1);
        cases.push_back({"sine words, " + std::to_string(n) + " bytes",
                         Bytes(words.begin(), words.begin() + static_cast<long>(n))});
    }
    // Dropping 3 bytes from 4000 frames leaves an odd length for every channel count and usually
    // starts the data in the middle of a frame.
    for (int channels = 1; channels <= 4; ++channels) {
        cases.push_back({"8-bit sine, channels " + std::to_string(channels), sineBytes(6001, channels)});
        cases.push_back({"8-bit sine, odd length, channels " + std::to_string(channels),
                         dropFront(sineBytes(4000, channels), 3)});
    }
    for (int channels = 1; channels <= 2; ++channels)
        for (size_t drop = 0; drop <= 3; ++drop) {
            const std::string what = std::to_string(channels) + " channels, start " + std::to_string(drop);
            cases.push_back({"16-bit sine, " + what, dropFront(sineWords(7000, channels), drop)});
            cases.push_back({"quiet 16-bit sine, " + what, dropFront(sineWords(3000, channels, 300.0), drop)});
            // The extra byte flips the parity of the length, so each start position is tried with
            // both an odd and an even number of bytes.
            Bytes oddLength = dropFront(sineWords(7000, channels), drop);
            oddLength.push_back(0x5A);
            cases.push_back({"16-bit sine plus a byte, " + what, oddLength});
        }
    // The amplitude of 40000 exceeds the 16-bit maximum of 32767, so the peaks are cut flat and
    // the prediction meets sudden corners.
    cases.push_back({"loud 16-bit sine, clipping", sineWords(5000, 1, 40000.0)});
    cases.push_back({"sawtooth", sawtooth(5000)});
    cases.push_back({"zeros", Bytes(3001, 0)});
    cases.push_back({"random", randomBytes(20001, 5)});
    cases.push_back({"prose", prose(12001)});
    cases.push_back({"tagged words", concat(wordsOf({0x3005, 0x3009, 0x300F, 0x1234}), taggedRangeWords(3000))});
    cases.push_back({"tagged words, odd start", concat(Bytes{1}, taggedRangeWords(3001))});
    cases.push_back({"tagged words, odd start, even length", concat(Bytes{1}, concat(taggedRangeWords(3001), Bytes{2}))});
    // The values run 0, 1, -2, 3, -4, 5, -6 and so on. They are small as signed bytes, but as
    // unsigned ones they jump between both ends of the range, since -2 is stored as 254.
    Bytes swing;
    for (int i = 0; i < 5000; ++i)
        swing.push_back(static_cast<uint8_t>(static_cast<int8_t>((i % 2 ? 1 : -1) * (i % 7))));
    cases.push_back({"signed swing", swing});
    return cases;
}

TEST(SampledTrick, GeneratedSignalsRoundTrip) {
    std::set<int> layouts;
    for (const SignalCase& c : generatedSignals())
        for (const char* text : {"", "(1)"}) {
            const TrickRoundTrip r = roundTrip(c.data, text);
            // Stops the test before header[0] is read from an empty header.
            ASSERT_FALSE(r.header.empty()) << c.name;
            layouts.insert(r.header[0] & 15);
            EXPECT_EQ(r.restored, c.data) << c.name << " with '" << text << "', header " << int(r.header[0]);
            EXPECT_TRUE(r.consumedExactly) << c.name << " with '" << text << "'";
        }
    // Round trips alone would pass even if the encoder used one layout for everything. This check
    // fails when a change to the signals or the detector leaves one of the listed layouts untried.
    for (const int layout : {0, 2, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_TRUE(layouts.count(layout)) << "no generated signal took layout " << layout;
}

}  // namespace
