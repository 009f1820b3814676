// Executable-trick entries through the archive: the mode bytes, the two attempts and the fall-back, cut binaries, generated code, damage.
#include "tricks/exe/exe_trick.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tests/exe/exe_test_support.h"
#include "tests/exe/generated_code.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tricks/sampled/sampled_trick.h"
#include "tricks/trick_chain.h"

namespace {

// Codes data with trick 3 into an archive, decodes it again and checks both the restored bytes and
// the header the coder wrote. The header shows which way was taken: a coded attempt leaves the
// bytes that attemptHeader builds, the fall-back leaves 3, 2 and the sampled-data header. Two
// tests call the encoder or the stream decoder directly, to see the returned pointer or to pass a
// false length. They share one test context, whose header must be in place before such a call.
TrickRoundTrip roundTripT3(const Bytes& data) {
    return roundTripThroughArchive(
        data, [](StreamBuffer*& list) { encodeTrickChain(testContext(), "3", list); },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); });
}

// Most significant byte first, the order in which getBE32 reads it back: 20000 is 0x4E20 and gives
// 00 00 4E 20.
Bytes lengthBytes(size_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

// The header bytes of a coded attempt: trick number 3, the mode byte, the length.
Bytes attemptHeader(int mode, size_t length) {
    Bytes header = {3, static_cast<uint8_t>(mode)};
    const Bytes n = lengthBytes(length);
    header.insert(header.end(), n.begin(), n.end());
    return header;
}

void expectRestored(const TrickRoundTrip& r, const Bytes& data) {
    EXPECT_TRUE(r.restored == data);
    EXPECT_TRUE(r.consumedExactly);
}

TEST(ExeTrick, ShortDataFallsBackToTheSampledDataTrick) {
    // Each unit ends in a short jump by -6 (74 FA), from offset 6 back to the unit's own start, so
    // the data resembles code and must still fall back.
    const Bytes data = repeatBytes({0x55, 0x8B, 0x45, 0x08, 0x74, 0xFA}, 20);  // 120 bytes
    const TrickRoundTrip r = roundTripT3(data);
    // 3, 2, then exactly what the sampled-data trick writes with an empty
    // trick text: nothing of the two attempts is left.
    const TrickRoundTrip sampled = roundTripThroughArchive(
        data, [](StreamBuffer*& list) { encodeSampled(testContext(), "", list, trickChainCalls()); },
        [](FILE* archive) { return decodeSampled(testContext(), archive, trickChainCalls()); });
    Bytes expected = {3, 2};
    expected.insert(expected.end(), sampled.header.begin(), sampled.header.end());
    EXPECT_EQ(r.header, expected);
    expectRestored(r, data);
}

TEST(ExeTrick, ThirtyTwoBitCodeHasModeOneAndItsLength) {
    REQUIRE_CORPUS();
    const Bytes data = readFileBytes(corpusDir() + "/memdisk");
    const TrickRoundTrip r = roundTripT3(data);
    EXPECT_EQ(r.header, attemptHeader(1, data.size()));
    expectRestored(r, data);
}

TEST(ExeTrick, SixteenBitCodeKeepsOnlyTheSecondAttemptsBytes) {
    REQUIRE_CORPUS();
    const Bytes data = readFileBytes(corpusDir() + "/vgabios.bin");
    const TrickRoundTrip r = roundTripT3(data);
    // The failed 32-bit attempt's mode byte and length are gone.
    EXPECT_EQ(r.header, attemptHeader(0, data.size()));
    expectRestored(r, data);
}

TEST(ExeTrick, GeneratedSixteenBitCode) {
    for (uint32_t seed : {1u, 2u}) {
        // The generator only comes near the asked length, so the expected header uses data.size()
        // and not 20000.
        const Bytes data = generate16BitCode(20000, seed);
        const TrickRoundTrip r = roundTripT3(data);
        EXPECT_EQ(r.header, attemptHeader(0, data.size())) << seed;
        expectRestored(r, data);
    }
}

TEST(ExeTrick, BinariesCutNearTheirEnds) {
    REQUIRE_CORPUS();
    const Bytes whole = readFileBytes(corpusDir() + "/memdisk");
    // Only the round trip is checked, so the test holds whichever mode a cut file ends up in.
    for (size_t cut : {1, 2, 3, 4, 5, 7, 15, 16, 17, 33}) {
        const Bytes data(whole.begin(), whole.end() - static_cast<long>(cut));
        expectRestored(roundTripT3(data), data);
    }
}

TEST(ExeTrick, TakesNoParameter) {
    StreamBuffer* header = new StreamBuffer(1024, 2, nullptr);
    testContext().header = header;
    StreamBuffer* list = bufferFromBytes(Bytes(64, 0x90));
    const char* text = "(7)";
    // This compares addresses, not characters: the returned pointer must still stand at the
    // parenthesis, with nothing consumed.
    EXPECT_EQ(encodeExe(testContext(), text, list, trickChainCalls()), text);
    delete list;
    delete header;
    // The context outlives this test and must not keep a pointer to the deleted header.
    testContext().header = nullptr;
}

TEST(ExeTrick, StatedLengthBeyondTheStreamsIsDamage) {
    REQUIRE_CORPUS();
    const Bytes data = readFileBytes(corpusDir() + "/memdisk");
    bool reported = false;
    roundTripThroughArchive(
        data, [](StreamBuffer*& list) { encodeTrickChain(testContext(), "3", list); },
        [&](FILE* archive) -> StreamBuffer* {
            testContext().header->getByte();  // 3
            const int mode = testContext().header->getByte();
            const uint32_t length = testContext().header->getBE32();
            try {
                // The mode stays true and only the length is wrong, so the streams run out before
                // the stated length is reached.
                delete decodeExeStreams(testContext(), mode, length * 20, archive);
            } catch (const FatalError& error) {
                reported = std::string(error.what()) == ".EXE integrity check";
            }
            // The harness still expects a buffer, so it gets the original data; the verdict rests
            // on the flag alone.
            return bufferFromBytes(data);
        });
    EXPECT_TRUE(reported);
}

}  // namespace
