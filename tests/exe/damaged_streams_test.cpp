// Damaged streams: cut or changed bytes in any of the 22 streams end in ".EXE integrity check" or in some output, never outside a buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "base/fatal_error.h"
#include "tests/exe/exe_test_support.h"
#include "tests/exe/generated_code.h"

namespace {

// Rebuilds from damaged streams; returns false when the decoder reported
// damage, and fails the test for any other message.
bool restoresDespite(const std::vector<Bytes>& streams, int mode, uint32_t length) {
    try {
        restoreFromStreams(streams, mode, length);
        // The rebuilt bytes are dropped, so true means only that no FatalError was thrown, not
        // that the output is right.
        return true;
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), ".EXE integrity check");
        return false;
    }
}

// Tally of one sweep: runs that ended without an error and runs that ended in the integrity error.
struct Sweep {
    int restored = 0;
    int reported = 0;
};

// Splits the data once, then rebuilds it from many copies of the streams, each copy damaged in one
// stream only. The 21 others stay whole, so the outcome depends on that one change.
Sweep sweepStreams(const Bytes& data, int mode) {
    const SplitResult split = splitWhole(data, mode);
    // The untouched streams must give the data back first, otherwise the counts below would say
    // nothing about damage.
    EXPECT_EQ(restoreFromStreams(split.streams, mode, static_cast<uint32_t>(data.size())), data);
    Sweep sweep;
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int k = 0; k < 22; ++k) {
        const Bytes& original = split.streams[k];
        // An empty stream has nothing to cut or change, and size() - 1 below would wrap around to
        // a huge length.
        if (original.empty())
            continue;
        // Cut short.
        for (size_t keep : {size_t{0}, original.size() / 2, original.size() - 1}) {
            std::vector<Bytes> damaged = split.streams;
            damaged[k].resize(keep);
            (restoresDespite(damaged, mode, length) ? sweep.restored : sweep.reported) += 1;
        }
        // Single bytes changed to markers, escapes and extremes.
        const size_t step = original.size() / 40 + 1;
        // The step keeps this to at most 40 positions per stream: 100 bytes give a step of 3 and
        // 34 positions.
        for (size_t at = 0; at < original.size(); at += step)
            for (int value : {0x00, 0xFF, 0x2F, 0x27, 0x37, 0x0F, 0x40, 0x90, 0xAF, 0x4E, (original[at] + 1) & 0xFF}) {
                std::vector<Bytes> damaged = split.streams;
                // A listed value can equal the byte already there, and that run then counts as
                // restored. The last value, the byte plus one, always differs.
                damaged[k][at] = static_cast<uint8_t>(value);
                (restoresDespite(damaged, mode, length) ? sweep.restored : sweep.reported) += 1;
            }
    }
    return sweep;
}

TEST(DamagedStreams, GeneratedSixteenBitCode) {
    const Sweep sweep = sweepStreams(generate16BitCode(6000, 3), 2);
    EXPECT_GT(sweep.reported, 100);
    EXPECT_GT(sweep.restored, 0);
}

TEST(DamagedStreams, ThirtyTwoBitCode) {
    // 32-bit instructions of every routing: calls, jumps, immediates, displacements.
    Bytes code;
    for (int i = 0; i < 300; ++i) {
        // A unit has 54 bytes. The call ends at offset 35 and its displacement runs from -30 to
        // -79, so its target moves from offset 5 of the same unit back into the unit before. The
        // stored immediate also changes with i and repeats after 256 units.
        const Bytes unit = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0x89, 0x85, 0xF0, 0xFF, 0xFF, 0xFF,
                            0xC7, 0x05, 0x00, 0x10, 0x40, 0x00, static_cast<uint8_t>(i), 0, 0, 0, 0x68, 0x00, 0x20,
                            0x40, 0x00, 0xE8, static_cast<uint8_t>(0x100 - 30 - i % 50), 0xFF, 0xFF, 0xFF, 0x74, 0xF0,
                            0x0F, 0x85, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x15, 0x00, 0x30, 0x40, 0x00, 0xC9, 0xC3,
                            0x8D, 0x76, 0x00};
        code.insert(code.end(), unit.begin(), unit.end());
    }
    const Sweep sweep = sweepStreams(code, 4);
    EXPECT_GT(sweep.reported, 100);
}

TEST(DamagedStreams, CorpusCodeCutShort) {
    REQUIRE_CORPUS();
    const Bytes data = readFileBytes(corpusDir() + "/vgabios.bin");
    ASSERT_FALSE(data.empty());
    const SplitResult split = splitWhole(data, 2);
    for (int k = 0; k < 22; ++k)
        for (size_t cut = 1; cut <= 3 && cut <= split.streams[k].size(); ++cut) {
            std::vector<Bytes> damaged = split.streams;
            damaged[k].resize(damaged[k].size() - cut);
            // Unlike in the sweeps, output is not accepted here: losing even the last byte of a
            // stream must be reported. The loop bound skips empty streams and keeps the new size
            // from going below zero.
            EXPECT_FALSE(restoresDespite(damaged, 2, static_cast<uint32_t>(data.size()))) << k + 1 << " " << cut;
        }
}

}  // namespace
