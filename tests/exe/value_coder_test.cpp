// Tests of the operand value coder: direct values, differences, move-to-front places, the escape form.
#include "tricks/exe/value_coder.h"

#include <gtest/gtest.h>

#include "tests/exe/exe_test_support.h"

namespace {

// A fresh encoding filter that codes values and hands the streams back.
struct Coder {
    // Lives as long as the Coder, so the value tables carry over from one code() call to the next;
    // a test that needs fresh tables makes a new Coder.
    EncodingFilter e{Bytes(64, 0x90), 4};
    // Returns only what this call added to the index's own stream. The bytes of an escaped value
    // go to stream 20 and do not show here.
    Bytes code(int index, int32_t v) {
        const size_t before = e.stream(valueStream(index)).size();
        putValue(e.filter, index, v);
        const Bytes all = e.stream(valueStream(index));
        return Bytes(all.begin() + static_cast<long>(before), all.end());
    }
    int32_t* table(int index) { return e.filter.valueTables[index - kFirstValueIndex].entries; }
};

TEST(ValueCoder, StreamOfEachIndex) {
    // Indexes 17 and 18 share stream 18 but not their tables, so a reader must know the index, not
    // just the stream.
    const int expected[] = {12, 13, 14, 15, 16, 17, 18, 18, 19};
    for (int index = 11; index <= 19; ++index)
        EXPECT_EQ(valueStream(index), expected[index - 11]) << index;
}

TEST(ValueCoder, SmallValuesDirectExceptIndex11) {
    Coder c;
    // A direct value is coded as 31 + v, so 5 gives 36 and -1 gives 30, and it leaves the table as
    // it was. Index 11 skips this form: 5 is coded as a difference to the first entry 0, 191 + 5 =
    // 196, and moves to the front.
    EXPECT_EQ(c.code(12, 5), Bytes({36}));
    EXPECT_EQ(c.table(12)[0], 0);
    EXPECT_EQ(c.code(11, 5), Bytes({196}));
    EXPECT_EQ(c.table(11)[0], 5);
    EXPECT_EQ(c.code(15, -1), Bytes({30}));
    // T is 5, 0, 0 now: -1 is nearer to T[1] (within 16) than to T[0].
    EXPECT_EQ(c.code(11, -1), Bytes({109}));
}

TEST(ValueCoder, FreshTableMinusOneWithIndex11) {
    Coder c;
    EXPECT_EQ(c.code(11, -1), Bytes({190}));
}

TEST(ValueCoder, EscapeAndRepeat) {
    Coder c;
    EXPECT_EQ(c.code(15, 0x1000), Bytes({63}));
    // After two leading bytes come the value's 32 bits from the top, in eight groups of three and
    // four of two, each added to its own base. 1000 hex has only bit 12 set, which makes the
    // seventh group 2 and its byte 70 + 2 = 72. The repeat then costs one byte, 191, for
    // difference zero to the first entry.
    EXPECT_EQ(c.e.stream(20), Bytes({0x00, 0x02, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x72, 0x78, 0x80, 0x84, 0x88, 0x8C}));
    EXPECT_EQ(c.code(15, 0x1000), Bytes({191}));
}

TEST(ValueCoder, MostNegativeValueEscapes) {
    Coder c;
    // This value has no positive counterpart in 32 bits, so it tests that size checks do not rely
    // on negating it.
    EXPECT_EQ(c.code(15, INT32_MIN), Bytes({63}));
    const Bytes escaped = c.e.stream(20);
    ASSERT_EQ(escaped.size(), 14u);
    EXPECT_EQ(escaped[1], 1);
    EXPECT_EQ(escaped[2], 0x44);
    // Decoding gives it back.
    std::vector<Bytes> streams = c.e.allStreams();
    ExeFilter d;
    initFilter(d, 1, 0, true);
    // The cursors point into the bytes held by streams, so that vector must outlive the decoding.
    for (int k = 0; k < kExeStreamCount; ++k) {
        d.readCursors[k].cursor = streams[k].data();
        d.readCursors[k].end = streams[k].data() + streams[k].size();
    }
    EXPECT_EQ(getValue(d, 15), INT32_MIN);
    releaseFilter(d, false);
}

// A table whose first three entries are far from everything used below.
void fillTable(int32_t* t) {
    // Entries a million apart keep a test value from falling near an entry by accident. Places
    // count from 0, so 6000000 is at place 5.
    for (int i = 0; i < 79; ++i)
        t[i] = 1000000 * (i + 1);
}

TEST(ValueCoder, PlacesAndDifferences) {
    struct Case {
        const char* name;
        int32_t value;
        Bytes code;
    } cases[] = {
        {"PlaceFive", 6000000, {67}},
        {"PlaceTwenty", 21000000, {64, 70}},
        {"PlaceTwoIsDifferenceZero", 3000000, {85}},
        {"NearFirst", 1000000 + 64, {255}},
        {"NearSecondWithin16", 2000000 - 16, {94}},
        {"NearThirdWithin8", 3000000 + 8, {93}},
        {"Unknown", 123, {63}},
    };
    for (const Case& k : cases) {
        // Coding moves the value to the front of the table, so each case needs a table of its own.
        Coder c;
        fillTable(c.table(16));
        EXPECT_EQ(c.code(16, k.value), k.code) << k.name;
        EXPECT_EQ(c.table(16)[0], k.value) << k.name;
    }
}

TEST(ValueCoder, DifferenceToSecondWinsWhenCloser) {
    // 16 away from T[1], 9 away from T[2], more than 64 away from T[0]: code 126.
    Coder c;
    int32_t* t = c.table(16);
    fillTable(t);
    t[0] = 0;
    t[1] = 10000;
    t[2] = 10025;
    // The codes for the third entry end at 85 + 8 = 93, so a distance of 9 has none, although that
    // entry is nearer. The second entry takes the value at the very edge of its range, 110 + 16.
    EXPECT_EQ(c.code(16, 10016), Bytes({126}));
}

TEST(ValueCoder, RoundTripOfManyValues) {
    Coder c;
    std::vector<std::pair<int, int32_t>> values;
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        const int index = 11 + static_cast<int>((x >> 8) % 9);
        int32_t v;
        // The four kinds aim at different forms: small numbers, arbitrary 32-bit numbers, values
        // within 20 of an earlier one, and a set of 100 addresses that keep coming back.
        switch ((x >> 16) % 4) {
        case 0: v = static_cast<int32_t>((x >> 4) % 64) - 32; break;
        case 1: v = static_cast<int32_t>(x); break;
        case 2: v = values.empty() ? 0 : values[(x >> 5) % values.size()].second + static_cast<int32_t>((x >> 20) % 40) - 20; break;
        default: v = static_cast<int32_t>(0x400000 + ((x >> 3) % 100) * 4); break;
        }
        values.push_back({index, v});
        putValue(c.e.filter, index, v);
    }
    std::vector<Bytes> streams = c.e.allStreams();
    ExeFilter d;
    initFilter(d, 1, 0, true);
    for (int k = 0; k < kExeStreamCount; ++k) {
        d.readCursors[k].cursor = streams[k].data();
        d.readCursors[k].end = streams[k].data() + streams[k].size();
    }
    // Values must be read in the order they were written, since each one can change the tables
    // that the next depends on.
    for (const auto& iv : values)
        ASSERT_EQ(getValue(d, iv.first), iv.second);
    // Every stream has to be used up exactly; a byte left over would mean that reader and writer
    // disagree on some form even though the values match.
    for (int k = 0; k < kExeStreamCount; ++k)
        EXPECT_EQ(d.readCursors[k].cursor, d.readCursors[k].end) << k;
    releaseFilter(d, false);
}

}  // namespace
