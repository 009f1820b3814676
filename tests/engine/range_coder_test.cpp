// Range coder: the fixed cases of the interval, binary and normalisation steps, and exact consumption of coded bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/range_coder.h"
#include "tests/support/stream_harness.h"

namespace {

// With nothing coded the lower bound is still 0, so the flush alone accounts for these four bytes.
TEST(RangeCoder, EmptyBodyIsFourZeroBytes) {
    Bytes out;
    RangeCoder rc;
    startEncoding(rc, &out);
    flushEncoder(rc);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0}));
}

// Probabilities are out of 8192, so 4096 is one half. One step is 0xFFFFFFFF >> 13 = 0x7FFFF, and
// 4096 steps make 0x7FFFF000. A hit keeps low and a miss raises it by that width. The miss also
// gets 4096 whole steps, not the slightly larger remainder of the range.
TEST(RangeCoder, BinaryDecisionAtOneHalf) {
    RangeCoder hit;
    startEncoding(hit, nullptr);
    encodeBinary(hit, 4096, true);
    EXPECT_EQ(hit.low, 0u);
    EXPECT_EQ(hit.range, 0x7FFFF000u);

    RangeCoder miss;
    startEncoding(miss, nullptr);
    encodeBinary(miss, 4096, false);
    EXPECT_EQ(miss.low, 0x7FFFF000u);
    EXPECT_EQ(miss.range, 0x7FFFF000u);
}

// The step is 0xFFFFFFFF / 256 = 0xFFFFFF; 65 steps give low 0x40FFFFBF and a width of one leaves
// a single step as the range.
TEST(RangeCoder, IntervalOfOneIn256) {
    RangeCoder rc;
    startEncoding(rc, nullptr);
    encodeInterval(rc, 65, 66, 256);
    EXPECT_EQ(rc.low, 0x40FFFFBFu);
    EXPECT_EQ(rc.range, 0x00FFFFFFu);
}

// The interval runs from 0x00FFFF80 to 0x01000080, so its top byte is not settled although the
// range is small. Cutting the range to 0x80 ends it at 0x01000000; shifting out the byte 0x00 then
// gives low 0xFFFF8000 and range 0x8000.
TEST(RangeCoder, NarrowIntervalAcrossATopByteBoundaryIsCut) {
    Bytes out;
    RangeCoder rc;
    startEncoding(rc, &out);
    rc.low = 0x00FFFF80u;
    rc.range = 0x100u;
    normalizeEncoder(rc);
    EXPECT_EQ(rc.low, 0xFFFF8000u);
    EXPECT_EQ(rc.range, 0x8000u);
    EXPECT_EQ(out, (Bytes{0x00}));
}

// A deterministic mix of binary decisions and intervals, coded and decoded.
struct Operation {
    bool binary;
    uint32_t p;       // binary: probability; interval: lo
    // Exclusive end of the interval; it stays 0 for a binary operation, as does total.
    uint32_t hi;
    uint32_t total;
    bool hit;
};

// The same seed yields the same list, so the decoder can be given the very operations the encoder
// used. The low eight bits are dropped because they repeat after short periods in a generator
// modulo 2^32.
std::vector<Operation> makeOperations(uint32_t seed, int count) {
    std::vector<Operation> ops;
    uint32_t s = seed;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int i = 0; i < count; ++i) {
        Operation op{};
        op.binary = next() % 2 == 0;
        if (op.binary) {
            // From 1 to 8191, so neither outcome has a zero width.
            op.p = 1 + next() % 8191;
            op.hit = next() % 8192 < op.p;
        } else {
            op.total = 1 + next() % 30000;
            op.p = next() % op.total;
            // Keeps p < hi <= total: with total 10 and p 7, hi is 8, 9 or 10. The modulus is at
            // least 1 because p is below total.
            op.hi = op.p + 1 + next() % (op.total - op.p);
        }
        ops.push_back(op);
    }
    return ops;
}

void encodeOperations(FILE* file, const std::vector<Operation>& ops) {
    Bytes out;
    RangeCoder rc;
    startEncoding(rc, &out);
    for (const Operation& op : ops) {
        if (op.binary)
            encodeBinary(rc, op.p, op.hit);
        else
            encodeInterval(rc, op.p, op.hi, op.total);
        normalizeEncoder(rc);
    }
    flushEncoder(rc);
    // Appending leaves the position at the end of the file, which the caller reads with ftell as
    // the end of this stream.
    std::fseek(file, 0, SEEK_END);
    std::fwrite(out.data(), 1, out.size(), file);
    std::fflush(file);
}

void decodeOperations(FILE* file, const std::vector<Operation>& ops) {
    RangeCoder rc;
    startDecoding(rc, file);
    for (size_t i = 0; i < ops.size(); ++i) {
        const Operation& op = ops[i];
        if (op.binary) {
            ASSERT_EQ(decodeBinary(rc, op.p), op.hit) << "operation " << i;
        } else {
            // The target may lie anywhere in [p, hi), so it is checked against both bounds;
            // consumeInterval must then take the same interval the encoder used, or the following
            // operations go out of step.
            const uint32_t target = decodeTarget(rc, op.total);
            ASSERT_GE(target, op.p) << "operation " << i;
            ASSERT_LT(target, op.hi) << "operation " << i;
            consumeInterval(rc, op.p, op.hi);
        }
        normalizeDecoder(rc);
    }
}

TEST(RangeCoder, TwoStreamsBackToBackDecodeEachExactly) {
    const std::vector<Operation> first = makeOperations(7, 5000);
    const std::vector<Operation> second = makeOperations(11, 3000);
    FILE* file = std::tmpfile();
    encodeOperations(file, first);
    const long firstEnd = std::ftell(file);
    encodeOperations(file, second);
    const long secondEnd = std::ftell(file);
    std::rewind(file);
    decodeOperations(file, first);
    // The second stream starts at the very next byte, so a decoder that read one byte too many or
    // too few would spoil the next decode.
    EXPECT_EQ(std::ftell(file), firstEnd);
    decodeOperations(file, second);
    EXPECT_EQ(std::ftell(file), secondEnd);
    std::fclose(file);
}

TEST(RangeCoder, ReadingPastTheEndGivesOnesAndNoCrash) {
    FILE* file = fileFromBytes(Bytes{0x12});
    RangeCoder rc;
    startDecoding(rc, file);
    EXPECT_EQ(rc.code, 0xFFFFFFFFu);  // the OR with -1 leaves all ones
    // An interval total above the range keeps a non-empty interval.
    rc.range = 0x8000;
    // The range 0x8000 is 32768, less than 40000, so a plain division would give a step of 0. The
    // remainder below keeps the interval's start within 0 to 39999.
    const uint32_t target = decodeTarget(rc, 40000);
    consumeInterval(rc, target % 40000, target % 40000 + 1);
    EXPECT_NE(rc.range, 0u);
    normalizeDecoder(rc);
    std::fclose(file);
}

}  // namespace
