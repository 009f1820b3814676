// Split-and-rebuild round trips without the engine: every corpus file in both modes, binaries cut near their ends, generated 16-bit code, random bytes.
#include <gtest/gtest.h>

#include "tests/exe/exe_test_support.h"
#include "tricks/exe/instruction_split.h"

namespace {

// Splits and rebuilds in the same mode. The size is compared first, because the loop reads
// restored at every offset of data. Reporting the first differing offset keeps a failure on a
// large file readable.
void expectRoundTrip(const Bytes& data, int mode, const std::string& what) {
    const SplitResult split = splitWhole(data, mode);
    const Bytes restored = restoreFromStreams(split.streams, mode, static_cast<uint32_t>(data.size()));
    ASSERT_EQ(restored.size(), data.size()) << what;
    size_t first = 0;
    while (first < data.size() && restored[first] == data[first])
        ++first;
    EXPECT_EQ(first, data.size()) << what << ": first difference at " << first;
}

TEST(SplitRoundTrip, EveryCorpusFileInBothModes) {
    REQUIRE_CORPUS();
    for (const std::string& name : corpusFiles()) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        if (data.empty() || data.size() > 4000000)
            continue;
        // Splitting must lose nothing even when the mode does not fit the file, so text and 16-bit
        // code also go through mode 4 and 32-bit code through mode 2.
        for (int mode : {4, 2})
            expectRoundTrip(data, mode, name + " mode " + std::to_string(mode));
    }
}

TEST(SplitRoundTrip, BinariesCutNearTheirEnds) {
    REQUIRE_CORPUS();
    for (const char* name : {"memdisk", "vgabios.bin"}) {
        const Bytes whole = readFileBytes(corpusDir() + "/" + name);
        ASSERT_FALSE(whole.empty());
        for (size_t cut = 1; cut <= 40; ++cut)
            for (int mode : {4, 2}) {
                // The longest cut is 40 bytes, so the file has to be at least that long for the
                // end iterator to stay in range.
                const Bytes part(whole.begin(), whole.end() - static_cast<long>(cut));
                expectRoundTrip(part, mode, std::string(name) + " less " + std::to_string(cut));
            }
    }
}

TEST(SplitRoundTrip, CodeFragmentsEndingAtEveryByte) {
    // Instructions whose parts run past the end at every possible point.
    const Bytes code = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x0F, 0x84, 0x20, 0x00,
                        0x00, 0x00, 0x66, 0xC7, 0x84, 0x24, 0x10, 0x01, 0x00, 0x00, 0x34, 0x12, 0x8D, 0xB4, 0x26,
                        0x00, 0x00, 0x00, 0x00, 0xF3, 0x66, 0x9A, 1, 2, 3, 4, 5, 6, 0xC8, 1, 2, 3, 0xCC, 0xCC};
    // With n = 8 the data ends in E8 10: the call lacks three displacement bytes in 32-bit mode
    // and one in 16-bit mode. The rebuilt data must have neither extra zeros nor missing bytes.
    for (size_t n = 1; n <= code.size(); ++n)
        for (int mode : {4, 2})
            expectRoundTrip(Bytes(code.begin(), code.begin() + static_cast<long>(n)), mode, std::to_string(n));
}

TEST(SplitRoundTrip, RandomBytes) {
    // Sizes run from 3131 to 5620 bytes. The seeds are fixed, so a failure can be repeated from
    // the seed in its message.
    for (uint32_t seed = 1; seed <= 20; ++seed)
        for (int mode : {4, 2})
            expectRoundTrip(randomBytes(3000 + seed * 131, seed), mode, "seed " + std::to_string(seed));
}

}  // namespace
