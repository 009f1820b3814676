// Vector scans of symbol arrays: the same answers as the record loops (sums, searches, the decoder's target), over arrays of every awkward length, and the same coded bytes with them on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/context_model.h"
#include "engine/symbol_scan.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/stream_harness.h"

namespace {

// Records in a heap block of exactly their size, so that a scan reading past
// the array's end is caught by AddressSanitizer.
struct RecordArray {
    std::unique_ptr<uint8_t[]> bytes;
    SymbolRecord* records;
    uint32_t count;
};

RecordArray makeArray(uint32_t count, std::mt19937& random, bool distinct) {
    RecordArray a{std::unique_ptr<uint8_t[]>(new uint8_t[count * sizeof(SymbolRecord)]), nullptr, count};
    a.records = reinterpret_cast<SymbolRecord*>(a.bytes.get());
    std::vector<uint8_t> symbols(256);
    for (int s = 0; s < 256; ++s)
        symbols[s] = static_cast<uint8_t>(s);
    std::shuffle(symbols.begin(), symbols.end(), random);
    for (uint32_t i = 0; i < count; ++i) {
        SymbolRecord r;
        r.symbol = distinct ? symbols[i] : static_cast<uint8_t>(random() % 24);
        r.freq = static_cast<uint8_t>(random() % 124);
        // Children that look like symbols and frequencies, to tempt a wrong byte.
        r.child = static_cast<uint32_t>(random());
        std::memcpy(a.records + i, &r, sizeof r);
    }
    return a;
}

std::vector<uint8_t> makeMask(std::mt19937& random, uint32_t excludedPer256) {
    std::vector<uint8_t> mask(256);
    for (uint8_t& m : mask)
        m = random() % 256 < excludedPer256 ? 0x00 : 0xFF;
    return mask;
}

class VectorScans : public ::testing::Test {
protected:
    void SetUp() override {
        if (!useVectorScans(true))
            GTEST_SKIP() << "no AVX2 on this processor: the record loops are the only scans";
    }
    void TearDown() override { useVectorScans(true); }
};

// Lengths around every block edge, the shortest and the longest arrays.
const uint32_t kCounts[] = {16, 17, 23, 31, 32, 33, 47, 48, 63, 64, 65, 100, 127, 128, 200, 255, 256};

TEST_F(VectorScans, MaskedSumsAndSearchesMatchTheRecordLoops) {
    std::mt19937 random(28);
    for (uint32_t count : kCounts) {
        for (uint32_t excluded : {0u, 40u, 128u, 250u, 256u}) {
            SCOPED_TRACE(testing::Message() << count << " records, " << excluded << "/256 excluded");
            const RecordArray a = makeArray(count, random, true);
            const std::vector<uint8_t> mask = makeMask(random, excluded);
            uint8_t keepBits[32];
            buildKeepBits(mask.data(), keepBits);
            for (int s = 0; s < 256; ++s)
                ASSERT_EQ((keepBits[s >> 3] >> (s & 7)) & 1, mask[s] >> 7) << "keep bit of " << s;

            uint16_t blockSums[16];
            const uint32_t all = maskedBlockSums(a.records, count, keepBits, blockSums);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < count; ++i) {
                sum += a.records[i].freq & mask[a.records[i].symbol];
                if (i % 16 == 15 || i == count - 1) {
                    ASSERT_EQ(blockSums[i / 16], sum) << "block " << i / 16;
                }
            }
            ASSERT_EQ(all, sum);

            // The decoder's record for every target below the sum: the first
            // whose running masked sum exceeds it, found in its block.
            std::vector<uint32_t> running(count);
            uint32_t runningSum = 0;
            for (uint32_t i = 0; i < count; ++i) {
                runningSum += a.records[i].freq & mask[a.records[i].symbol];
                running[i] = runningSum;
            }
            for (uint32_t target = 0; target < sum; ++target) {
                uint32_t b = 0;
                while (blockSums[b] <= target)
                    ++b;
                const uint32_t j = static_cast<uint32_t>(
                    std::upper_bound(running.begin(), running.end(), target) - running.begin());
                uint32_t hi = 0;
                ASSERT_EQ(maskedTargetInBlock(a.records, count, b, keepBits, b == 0 ? 0 : blockSums[b - 1], target,
                                              hi),
                          j)
                    << "target " << target;
                ASSERT_EQ(hi, running[j]) << "target " << target;
            }

            // Every symbol of the array, and symbols that are not in it (and
            // the end of the stream's -1).
            for (int x = -1; x < 256; ++x) {
                uint32_t i = 0;
                uint32_t before = 0;
                for (; i < count && static_cast<int>(a.records[i].symbol) != x; ++i)
                    before += a.records[i].freq & mask[a.records[i].symbol];
                uint32_t vectorBefore = 0;
                uint32_t vectorAll = 0;
                ASSERT_EQ(maskedFind(a.records, count, x, keepBits, vectorBefore, vectorAll), i) << "symbol " << x;
                ASSERT_EQ(vectorBefore, before) << "symbol " << x;
                ASSERT_EQ(vectorAll, sum) << "symbol " << x;
                if (x >= 0) {
                    ASSERT_EQ(findSymbolVector(a.records, count, static_cast<uint8_t>(x)), i) << "symbol " << x;
                }
            }
        }
    }
}

TEST_F(VectorScans, SearchFindsTheFirstOfRepeatedSymbols) {
    // Damaged data may repeat a symbol; the loops stop at the first record.
    std::mt19937 random(24);
    for (uint32_t count : kCounts) {
        const RecordArray a = makeArray(count, random, false);
        const std::vector<uint8_t> mask = makeMask(random, 100);
        uint8_t keepBits[32];
        buildKeepBits(mask.data(), keepBits);
        for (int x = 0; x < 32; ++x) {
            uint32_t i = 0;
            while (i < count && a.records[i].symbol != x)
                ++i;
            uint32_t before = 0;
            uint32_t all = 0;
            EXPECT_EQ(findSymbolVector(a.records, count, static_cast<uint8_t>(x)), i) << count << " records";
            EXPECT_EQ(maskedFind(a.records, count, x, keepBits, before, all), i) << count << " records";
        }
    }
}

// The coded bytes do not depend on the scans: binary and text slices, at a
// low and a high order, in an arena small enough to prune; each decodes with
// the other setting.
struct CodedCase {
    const char* file;
    size_t length;
    unsigned megabytes;
    int order;
};

const CodedCase kCodedCases[] = {
    {"busybox.i386", 300000, 1, 5},
    {"libstdc++-6.dll", 400000, 96, 12},
    {"lcet10.txt", 200000, 1, 64},
    {"kppkn.gtb", 0, 96, 2},
};

TEST_F(VectorScans, CodedBytesAreTheSameWithTheScansOnAndOff) {
    REQUIRE_CORPUS();
    for (const CodedCase& c : kCodedCases) {
        SCOPED_TRACE(c.file);
        Bytes data = corpusBytes(c.file);
        if (c.length != 0 && data.size() > c.length)
            data.resize(c.length);
        prepareEngine(c.megabytes, c.order);
        useVectorScans(true);
        const Bytes withVectors = encodeOne(data);
        useVectorScans(false);
        const Bytes withLoops = encodeOne(data);
        ASSERT_EQ(withVectors, withLoops);
        // The vectors' archive decoded by the loops, and the other way round.
        for (bool vectors : {false, true}) {
            useVectorScans(vectors);
            FILE* file = fileFromBytes(vectors ? withLoops : withVectors);
            ASSERT_NE(file, nullptr);
            const Bytes restored = decodeOne(file);
            std::fclose(file);
            ASSERT_EQ(restored, data) << (vectors ? "vectors" : "loops") << " decoding";
        }
    }
}

}  // namespace
