// Stream buffer: construction, growth, borders, reading past the end and the multi-byte forms.
#include <gtest/gtest.h>

#include <cstring>

#include "base/stream_buffer.h"
#include "tests/support/stream_harness.h"

// Takes a StreamBuffer through its two phases: bytes are put, trimAndRewind cuts the capacity to
// what was written and goes back to the start, and the same bytes are then read. The room field
// counts free bytes while writing and unread bytes while reading, so the tests check it along with
// the contents. The last tests link buffers through next, where a new buffer or list takes over
// the tail of an old one and deleting the head destroys the rest. A capacity request below 8 has 8
// added to it, so 7 gives 15 while 8 stays 8.
TEST(StreamBuffer, SmallCapacitiesAreRaisedByEight) {
    const struct { uint32_t asked; int32_t given; } cases[] = {{0, 8}, {7, 15}, {8, 8}, {1024, 1024}};
    for (const auto& c : cases) {
        StreamBuffer buffer(c.asked, 2, nullptr);
        EXPECT_EQ(buffer.capacity, c.given) << c.asked;
        EXPECT_EQ(buffer.room, c.given);
        EXPECT_EQ(buffer.variant, 0);
        EXPECT_EQ(buffer.maxOrder, 2);
    }
}

TEST(StreamBuffer, EmptyTrimmedBufferReadsMinusOneAndRoomGoesNegative) {
    StreamBuffer buffer(0, 128, nullptr);
    EXPECT_EQ(buffer.trimAndRewind(), 0);
    EXPECT_EQ(buffer.room, 0);
    // A read past the end still takes one off room, so room goes 0, -1, -2 and its negative value
    // tells how many reads overran.
    EXPECT_EQ(buffer.getByte(), -1);
    EXPECT_EQ(buffer.room, -1);
    EXPECT_EQ(buffer.getByte(), -1);
    EXPECT_EQ(buffer.room, -2);
}

TEST(StreamBuffer, GrowthDoublesAndKeepsContents) {
    StreamBuffer buffer(8, 128, nullptr);
    for (int i = 0; i < 9; ++i)
        buffer.putByte(i + 1);
    // The ninth byte finds no room and doubles 8 to 16, which leaves 16 - 9 = 7.
    EXPECT_EQ(buffer.capacity, 16);
    EXPECT_EQ(buffer.room, 7);
    EXPECT_EQ(buffer.trimAndRewind(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(buffer.getByte(), i + 1);
    EXPECT_EQ(buffer.getByte(), -1);
}

// Up to 128 MiB a full buffer doubles, 0x8000000 to 0x10000000; from there it grows by 0x8000000
// at a time, so 256 MiB becomes 384 MiB and not 512.
TEST(StreamBuffer, GrowthStepIsCappedAt128MiB) {
    // A buffer filled to exactly its capacity, then one more byte.
    const struct { int32_t start; int32_t grown; } cases[] = {{0x8000000, 0x10000000}, {0x10000000, 0x18000000}};
    for (const auto& c : cases) {
        StreamBuffer buffer(static_cast<uint32_t>(c.start), 128, nullptr);
        // Cursor and room must move together, since they describe the same position; setting them
        // by hand saves writing up to 256 MiB.
        buffer.cursor += c.start;  // as if written full
        buffer.room = 0;
        buffer.putByte(0x5A);
        EXPECT_EQ(buffer.capacity, c.grown);
        EXPECT_EQ(buffer.room, c.grown - c.start - 1);
        EXPECT_EQ(buffer.begin()[c.start], 0x5A);
    }
}

TEST(StreamBuffer, GrowthCarriesTheTrailingBorder) {
    StreamBuffer buffer(8, 128, nullptr);
    buffer.setBorders(0, 0x20);
    for (int i = 0; i < 8; ++i)
        buffer.putByte('a');
    buffer.putByte('b');
    // The trailing border starts right after the capacity, so growth has to write it again at the
    // new end, here 16 bytes in.
    const uint8_t* trail = buffer.begin() + buffer.capacity;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(trail[i], 0x20);
    EXPECT_EQ(buffer.storage[0], 0);
}

TEST(StreamBuffer, TrimAndResetClearBorders) {
    StreamBuffer buffer(16, 128, nullptr);
    buffer.putByte(1);
    buffer.setBorders(0x11, 0x22);
    buffer.trimAndRewind();
    EXPECT_EQ(buffer.storage[0], 0);
    // One byte was written, so the trimmed capacity is 1 and index 1 is the first byte of the
    // trailing border.
    EXPECT_EQ(buffer.begin()[1], 0);
    buffer.setBorders(0x11, 0x22);
    buffer.reset(3);
    EXPECT_EQ(buffer.capacity, 3);
    EXPECT_EQ(buffer.room, 3);
    EXPECT_EQ(buffer.storage[3], 0);
    EXPECT_EQ(buffer.begin()[3], 0);
}

// The bytes are added up and not ORed: four times -1, shifted by 24, 16, 8 and 0 bits, gives
// -0x01010101, which is 0xFEFEFEFF.
TEST(StreamBuffer, BigEndianWords) {
    StreamBuffer buffer(0, 2, nullptr);
    buffer.putBE32(0x12345678);
    buffer.trimAndRewind();
    EXPECT_EQ(buffer.begin()[0], 0x12);
    EXPECT_EQ(buffer.getBE32(), 0x12345678u);
    // Four reads past the end count as -1 each.
    EXPECT_EQ(buffer.getBE32(), 0xFEFEFEFFu);
}

// Each escape byte stands for 255 - base, and the last byte is the remainder plus base. For 300
// with base 0x40, one 0xFF takes 191, and 109 + 64 = 173 is 0xAD. An exact multiple such as 510
// still needs a closing 0x00 to end the run.
TEST(StreamBuffer, EscapedCountForms) {
    const struct { int32_t value; int base; Bytes form; } cases[] = {
        {254, 0, {0xFE}},
        {255, 0, {0xFF, 0x00}},
        {300, 0, {0xFF, 0x2D}},
        {510, 0, {0xFF, 0xFF, 0x00}},
        {300, 0x40, {0xFF, 0xAD}},
        {0, 0x3F, {0x3F}},
    };
    for (const auto& c : cases) {
        StreamBuffer buffer(0, 2, nullptr);
        buffer.putEscapedCount(c.value, c.base, 255);
        buffer.trimAndRewind();
        EXPECT_EQ(bytesFromBuffer(&buffer), c.form) << c.value;
        EXPECT_EQ(buffer.getEscapedCount(c.base, 255), c.value);
    }
}

TEST(StreamBuffer, EscapedCountEndingInsideARunIsMinusOne) {
    StreamBuffer buffer(0, 2, nullptr);
    buffer.putByte(0xFF);
    buffer.putByte(0xFF);
    buffer.trimAndRewind();
    EXPECT_EQ(buffer.getEscapedCount(0, 255), -1);
}

TEST(StreamBuffer, EscapedCountBeyondTheSignedRangeIsMinusOne) {
    // 2^31 / 255 escape bytes and a final one: more than any stream can hold for real.
    StreamBuffer buffer(0, 2, nullptr);
    for (int i = 0; i < 8421505; ++i)
        buffer.putByte(0xFF);
    // 8421505 * 255 is 2147483775, just over the largest int32_t. The closing byte ends the run
    // properly, so the -1 comes from the range and not from the end of the stream.
    buffer.putByte(0x10);
    buffer.trimAndRewind();
    EXPECT_EQ(buffer.getEscapedCount(0, 255), -1);
}

TEST(StreamBuffer, GetBlockFailsWithoutConsuming) {
    StreamBuffer buffer(0, 2, nullptr);
    buffer.putByte(1);
    buffer.putByte(2);
    buffer.trimAndRewind();
    uint8_t out[4] = {};
    EXPECT_FALSE(buffer.getBlock(out, 3));
    EXPECT_EQ(buffer.room, 2);
    EXPECT_TRUE(buffer.getBlock(out, 2));
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(buffer.room, 0);
}

TEST(StreamBuffer, LoadFileHasNoMinimumCapacity) {
    const struct { Bytes contents; } cases[] = {{{}}, {{1, 2, 3}}};
    for (const auto& c : cases) {
        FILE* file = fileFromBytes(c.contents);
        StreamBuffer* buffer = loadFile(file);
        std::fclose(file);
        EXPECT_EQ(buffer->capacity, static_cast<int32_t>(c.contents.size()));
        EXPECT_EQ(buffer->room, buffer->capacity);
        EXPECT_EQ(buffer->maxOrder, 128);
        EXPECT_EQ(bytesFromBuffer(buffer), c.contents);
        delete buffer;
    }
}

TEST(StreamBuffer, TakePlaceOfKeepsTheList) {
    StreamBuffer* y = new StreamBuffer(8, 1, nullptr);
    StreamBuffer* x = new StreamBuffer(8, 1, y);
    StreamBuffer* old = new StreamBuffer(8, 1, x);
    StreamBuffer* fresh = new StreamBuffer(8, 1, nullptr);
    fresh->putByte(7);
    StreamBuffer* result = takePlaceOf(fresh, old);
    EXPECT_EQ(result, fresh);
    // The new buffer inherits the old one's next, and its capacity of 1 shows that it was also
    // trimmed and rewound for reading.
    EXPECT_EQ(result->next, x);
    EXPECT_EQ(x->next, y);
    EXPECT_EQ(result->capacity, 1);
    EXPECT_EQ(result->getByte(), 7);
    delete result;  // destroys x and y too
}

TEST(StreamBuffer, ListTakesPlaceOfKeepsBothLists) {
    for (int freshLength : {1, 3}) {
        StreamBuffer* y = new StreamBuffer(8, 1, nullptr);
        StreamBuffer* x = new StreamBuffer(8, 1, y);
        StreamBuffer* old = new StreamBuffer(8, 1, x);
        StreamBuffer* fresh = nullptr;
        for (int i = 0; i < freshLength; ++i)
            fresh = new StreamBuffer(8, 2, fresh);
        fresh->putByte(7);  // left in writing mode: the buffers are not touched
        StreamBuffer* result = listTakesPlaceOf(fresh, old);
        EXPECT_EQ(result, fresh);
        // Walks to the last of the new buffers, which maxOrder 2 tells apart from the old list's
        // 1; that one must link to x.
        const StreamBuffer* at = result;
        for (int i = 1; i < freshLength; ++i)
            at = at->next;
        EXPECT_EQ(at->maxOrder, 2) << freshLength;
        EXPECT_EQ(at->next, x) << freshLength;
        EXPECT_EQ(x->next, y);
        EXPECT_EQ(result->room, 7);
        delete result;  // destroys x and y too
    }
}
