// Stream coder round trips: corpus files and generated inputs at several orders, method bytes, back-to-back streams, marks, damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stream_buffer.h"
#include "engine/stream_coder.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/stream_harness.h"

namespace {

// Rebuilds the engine state for each input, so the cases don't share a model. The size is asserted
// before the contents are compared; a failed assertion leaves only this helper, and a loop in the
// caller goes on to its next input.
void expectRoundTrip(const Bytes& data, int order, unsigned megabytes = 96) {
    prepareEngine(megabytes, order);
    const EngineRoundTrip trip = roundTripOne(data);
    EXPECT_TRUE(trip.consumedExactly);
    ASSERT_EQ(trip.restored.size(), data.size());
    EXPECT_TRUE(trip.restored == data) << "restored bytes differ";
    // Never longer than the stored form (method byte, length, contents).
    EXPECT_LE(trip.archive.size(), data.size() + 5);
}

// Files for the slower high orders: text, code, tables, repeats and the corner cases.
const char* const kHighOrderFiles[] = {"alice29.txt", "html", "kppkn.gtb", "memdisk", "quickfox_repeated",
                                       "zeros", "x", "empty", "random_org_10k.bin", "geo.protodata"};

// The parameter is the model order; each order becomes a test of its own that runs over the whole
// corpus.
class CorpusAtOrder : public ::testing::TestWithParam<int> {};

TEST_P(CorpusAtOrder, EveryFileRestores) {
    REQUIRE_CORPUS();
    for (const std::string& name : corpusFiles()) {
        SCOPED_TRACE(name);
        expectRoundTrip(corpusBytes(name), GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CorpusAtOrder, ::testing::Values(2, 3, 12));

// Same check as CorpusAtOrder, limited to kHighOrderFiles so that orders 64 and 128 stay
// affordable.
class CorpusSubsetAtOrder : public ::testing::TestWithParam<int> {};

TEST_P(CorpusSubsetAtOrder, SelectedFilesRestore) {
    REQUIRE_CORPUS();
    for (const char* name : kHighOrderFiles) {
        SCOPED_TRACE(name);
        expectRoundTrip(corpusBytes(name), GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(HighOrders, CorpusSubsetAtOrder, ::testing::Values(64, 128));

// Odd passes run downwards, so passes meet on equal bytes: 0 to 255, then 255 to 0, then 0 again.
// With 64 repeats this makes 16384 bytes in which each value occurs equally often.
Bytes allByteValues(int repeats) {
    Bytes data;
    for (int r = 0; r < repeats; ++r)
        for (int b = 0; b < 256; ++b)
            data.push_back(static_cast<uint8_t>(r % 2 == 0 ? b : 255 - b));
    return data;
}

// Builds 400 runs of 1 to 3000 equal bytes. The length comes from the upper half of the seed and
// the value from its top byte, so the data is the same on every call.
Bytes runs() {
    Bytes data;
    uint32_t seed = 5;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        data.insert(data.end(), 1 + (seed >> 16) % 3000, static_cast<uint8_t>(seed >> 24));
    }
    return data;
}

struct GeneratedCase {
    const char* name;
    Bytes data;
};

// The inputs go from a single byte to a run of 1048576, and from highly repetitive to random, to
// reach both the modelled and the stored form.
std::vector<GeneratedCase> generatedCases() {
    return {
        {"one byte", Bytes{0x41}},
        {"one zero byte", Bytes{0}},
        {"all byte values", allByteValues(1)},
        {"all byte values many times", allByteValues(64)},
        {"a long run", Bytes(1 << 20, 'a')},
        {"runs of random bytes", runs()},
        {"random", randomBytes(50000, 17)},
        {"text", bytesOf(std::string(2000, ' ') + "the quick brown fox jumps over the lazy dog")},
    };
}

TEST(StreamRoundTrip, GeneratedInputsAtEveryOrder) {
    for (int order : {2, 3, 12, 64, 128}) {
        for (const GeneratedCase& c : generatedCases()) {
            SCOPED_TRACE(std::string(c.name) + " at order " + std::to_string(order));
            expectRoundTrip(c.data, order);
        }
    }
}

// The mark is checked on the encoder's own output; the capture ends before the round trip, whose
// marks are therefore not compared.
TEST(StreamRoundTrip, EmptyStreamIsStoredWithItsEndMark) {
    prepareEngine(96, 12);
    testing::internal::CaptureStdout();
    const Bytes archive = encodeOne(Bytes{});
    // Pushes buffered marks out before the capture is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "|");
    // 0xFF is the method byte of the stored form, followed by a four-byte length of zero and no
    // contents.
    EXPECT_EQ(archive, (Bytes{0xFF, 0, 0, 0, 0}));
    const EngineRoundTrip trip = roundTripOne(Bytes{});
    EXPECT_TRUE(trip.restored.empty());
    EXPECT_TRUE(trip.consumedExactly);
}

TEST(StreamRoundTrip, RandomDataFallsBackToTheStoredForm) {
    prepareEngine(96, 12);
    const Bytes data = randomBytes(100000, 3);
    const Bytes archive = encodeOne(data);
    ASSERT_EQ(archive.size(), data.size() + 5);
    EXPECT_EQ(archive[0], 0xFF);
    // The length is stored low byte first: 100000 is 0x000186A0, so the bytes are A0 86 01 00.
    EXPECT_EQ(archive[1] | archive[2] << 8 | archive[3] << 16 | archive[4] << 24, 100000);
    EXPECT_TRUE(Bytes(archive.begin() + 5, archive.end()) == data);
}

TEST(StreamRoundTrip, MethodByteCarriesTheVariant) {
    REQUIRE_CORPUS();
    prepareEngine(96, 12);
    const Bytes text = corpusBytes("alice29.txt");
    // The variant passed to the encoder comes back as the first byte of the archive.
    EXPECT_EQ(encodeOne(Bytes(text.begin(), text.begin() + 4000), 22)[0], 22);
    // Variant 127 is never given to the match pre-pass.
    const Bytes repeated = corpusBytes("quickfox_repeated");
    const EngineRoundTrip trip = roundTripOne(repeated, 127);
    EXPECT_EQ(trip.archive[0], 127);
    EXPECT_TRUE(trip.restored == repeated);
    EXPECT_TRUE(trip.consumedExactly);
}

TEST(StreamRoundTrip, PrepassedStreamKeepsItsModelledFormWhenLonger) {
    prepareEngine(96, 12);
    // Random data twice: the pre-pass removes the repeat, and what is left
    // models to more than its stored form, which a pre-passed stream never takes.
    Bytes data = randomBytes(60000, 21);
    data.insert(data.end(), data.begin(), data.end());
    const EngineRoundTrip trip = roundTripOne(data);
    // The top bit marks a pre-passed stream; the remaining bits hold variant 0 here.
    EXPECT_EQ(trip.archive[0], 0x80);
    // One copy in stored form would take 60005 bytes, so exceeding this bound shows the fallback
    // was not used. The next check, below 120000, shows that the repeat was removed.
    EXPECT_GT(trip.archive.size(), 60000u + 12u + 5u);
    EXPECT_LT(trip.archive.size(), data.size());
    EXPECT_TRUE(trip.restored == data);
    EXPECT_TRUE(trip.consumedExactly);
}

TEST(StreamRoundTrip, StreamsBackToBackDecodeEachExactly) {
    REQUIRE_CORPUS();
    prepareEngine(96, 12);
    // The mix puts an empty stream and a random one between modelled ones, so a decoder that stops
    // at the wrong byte upsets the part after it.
    const std::vector<Bytes> parts = {corpusBytes("alice29.txt"), randomBytes(3000, 9), Bytes{},
                                      corpusBytes("quickfox_repeated"), bytesOf("xyz")};
    StreamBuffer* list = nullptr;
    // Links the buffers from last to first, so the head of the list is parts[0] and the archive
    // has the order of the vector. The test-then-decrement form lets the unsigned index reach 0
    // without wrapping.
    for (size_t i = parts.size(); i-- > 0;) {
        StreamBuffer* b = bufferFromBytes(parts[i]);
        b->next = list;
        list = b;
    }
    const Bytes archive = encodeStreamList(list);
    FILE* file = fileFromBytes(archive);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(decodeOne(file) == parts[i]);
    }
    EXPECT_EQ(std::ftell(file), static_cast<long>(archive.size()));
    std::fclose(file);
}

TEST(StreamRoundTrip, OutputDoesNotDependOnEarlierStreams) {
    REQUIRE_CORPUS();
    prepareEngine(96, 12);
    const Bytes text = corpusBytes("lcet10.txt");
    const Bytes first = encodeOne(text);
    // The result is dropped; this run only leaves other contents in the model before the text is
    // coded again.
    encodeOne(corpusBytes("busybox.i386"));
    EXPECT_TRUE(encodeOne(text) == first);
    // A smaller arena that never fills decodes it the same.
    prepareEngine(48, 12);
    FILE* file = fileFromBytes(first);
    EXPECT_TRUE(decodeOne(file) == text);
    std::fclose(file);
}

TEST(StreamRoundTrip, RoundMarksEvery0x800000Symbols) {
    prepareEngine(96, 6);
    Bytes data = runs();
    while (data.size() < 0x800000)
        data.insert(data.end(), data.begin(), data.begin() + static_cast<long>(std::min<size_t>(data.size(), 0x800000 - data.size())));
    ASSERT_EQ(data.size(), 0x800000u);
    // Exactly one round: the loop counts out, then the end is coded in a second call.
    testing::internal::CaptureStdout();
    // Variant 127 bypasses the match pre-pass, so the symbols counted are the input bytes
    // themselves. One full round prints a dot and the end prints a bar, once while encoding and
    // once while decoding.
    EngineRoundTrip trip = roundTripOne(data, 127);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".|.|");
    EXPECT_TRUE(trip.restored == data);
    EXPECT_TRUE(trip.consumedExactly);

    data.insert(data.end(), data.begin(), data.begin() + 0x900000);
    testing::internal::CaptureStdout();
    trip = roundTripOne(data, 127);
    std::fflush(stdout);
    // The input is now 0x800000 + 0x900000 = 0x1100000 bytes: two full rounds and a rest of
    // 0x100000, hence two dots for each direction.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "..|..|");
    EXPECT_TRUE(trip.restored == data);
    EXPECT_TRUE(trip.consumedExactly);
}

TEST(DamagedStream, GarbageAndCutBodiesDecodeWithoutHarm) {
    REQUIRE_CORPUS();
    prepareEngine(48, 12);
    const Bytes text = corpusBytes("alice29.txt");
    const Bytes archive = encodeOne(Bytes(text.begin(), text.begin() + 30000));
    // The damage below is meant for the modelled form without the pre-pass, so the method byte
    // must show that form first.
    ASSERT_LT(archive[0], 0x80);
    std::vector<Bytes> damaged;
    // A cut at 1 leaves only the method byte; the later cuts end inside the body, the last one a
    // single byte short.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, archive.size() / 3, archive.size() - 1})
        damaged.emplace_back(archive.begin(), archive.begin() + static_cast<long>(cut));
    // Index 0 is spared, so the method byte stays valid and the damage reaches the coded body.
    for (size_t at : {size_t{1}, size_t{7}, archive.size() / 2}) {
        Bytes flipped = archive;
        flipped[at] ^= 0x5A;
        damaged.push_back(flipped);
    }
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Bytes garbage = randomBytes(20000, seed);
        garbage[0] = static_cast<uint8_t>(seed);  // a modelled method byte without the pre-pass bit
        damaged.push_back(garbage);
    }
    // The length bytes 10 27 00 00 mean 10000, but only two bytes of contents follow.
    damaged.push_back(Bytes{0xFF, 0x10, 0x27, 0x00, 0x00, 'a', 'b'});  // stored length beyond the file
    damaged.push_back(Bytes{});                                          // nothing at all
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        FILE* file = fileFromBytes(damaged[i]);
        const Bytes out = decodeOne(file);
        // The decoded bytes of a damaged body are not fixed, so what is checked is that decoding
        // returns and the position stays within the file.
        EXPECT_LE(std::ftell(file), static_cast<long>(damaged[i].size()));
        std::fclose(file);
        // Picks the stored stream by its place, second from the end: of 16 entries, index 14. New
        // damaged inputs must be added before the last two, or this check falls on the wrong one.
        // The two bytes that exist are still delivered.
        if (i + 2 == damaged.size()) {
            EXPECT_EQ(out, bytesOf("ab"));
        }
    }
}

}  // namespace
