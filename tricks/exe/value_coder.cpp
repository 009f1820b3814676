// The operand value coder: small values direct, move-to-front places, differences to the last three values, and the 14-byte escape.
#include "tricks/exe/value_coder.h"

#include "base/stream_buffer.h"

// Codes in a coder's stream, with T its table before the move to front:
//   0..62    v = code - 31 (indexes 12..19; the table is untouched)
//   63       escape: 14 bytes in stream 20
//   64, j    T[j - 50], places 15..78
//   65..76   T[code - 62], places 3..14
//   77..93   T[2] + code - 85
//   94..126  T[1] + code - 110
//   127..255 T[0] + code - 191

namespace {

// Turns 32-bit operand values into stream bytes and back, with one recency table per coder index.
// putValue measures v against the table, moves v to the front and then picks a code; getValue
// resolves the code against the table before making the same move. Both directions must therefore
// handle the values of an index in the same order from equal tables, or later codes resolve to
// wrong values.
constexpr int kSearchSlot = 79;
constexpr int kEscapeCode = 63;
constexpr int kFarPlaceCode = 64;

// Indexes 17 and 18 share stream 18 but keep separate tables.
ValueTable& tableOf(ExeFilter& filter, int index) { return filter.valueTables[index - kFirstValueIndex]; }

// Negating in unsigned arithmetic gives -2147483648 the magnitude 0x80000000 without signed
// overflow.
uint32_t magnitudeOf(int32_t d) {
    const uint32_t u = static_cast<uint32_t>(d);
    return d < 0 ? 0u - u : u;
}

// Escaped value: 00, the sign (1 negative, 2 otherwise), eight 3-bit digits
// 64 + 8i + digit (bits 31..8), four 2-bit digits 128 + 4j + digit (bits 7..0).
void putEscapedValue(StreamBuffer* out, int32_t v) {
    // For v = -300, m is 0x12C and the bytes are 0, 1, 64, 72, 80, 88, 96, 104, 112, 121, 128,
    // 134, 139, 140.
    const uint32_t m = magnitudeOf(v);
    out->putByte(0);
    out->putByte(v < 0 ? 1 : 2);
    for (int i = 0; i < 8; ++i)
        out->putByte(static_cast<int>(64 + 8 * i + ((m >> (29 - 3 * i)) & 7)));
    for (int j = 0; j < 4; ++j)
        out->putByte(static_cast<int>(128 + 4 * j + ((m >> (6 - 2 * j)) & 3)));
}

int32_t getEscapedValue(StreamCursor& in) {
    if (in.take() != 0)
        failExeIntegrity();
    const int sign = in.take();
    uint32_t m = 0;
    for (int i = 0; i < 8; ++i)
        m += static_cast<uint32_t>(in.take() - (64 + 8 * i)) << (29 - 3 * i);
    for (int j = 0; j < 4; ++j)
        m += static_cast<uint32_t>(in.take() - (128 + 4 * j)) << (6 - 2 * j);
    return static_cast<int32_t>(sign == 1 ? 0u - m : m);
}

}  // namespace

int moveValueToFront(ValueTable& table, int32_t v) {
    int32_t* t = table.entries;
    // This sentinel ends the search at place 79 at the latest; on a miss, entry 78 shifts into the
    // slot and is overwritten by the next call.
    t[kSearchSlot] = v;
    int i = 0;
    while (t[i] != v)
        ++i;
    for (int k = i; k > 0; --k)
        t[k] = t[k - 1];
    t[0] = v;
    return i;
}

void putValue(ExeFilter& filter, int index, int32_t v) {
    StreamBuffer* out = filter.stream(valueStream(index));
    if (index != kImmediateValue && v >= -31 && v <= 31) {
        out->putByte(v + 31);
        return;
    }
    ValueTable& table = tableOf(filter, index);
    // Taken before the move, because getValue adds the difference to the unmoved entries; both
    // wrap modulo 2^32.
    const int32_t d0 = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(table.entries[0]));
    const int32_t d1 = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(table.entries[1]));
    const int32_t d2 = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(table.entries[2]));
    const uint32_t a0 = magnitudeOf(d0), a1 = magnitudeOf(d1), a2 = magnitudeOf(d2);
    const int i = moveValueToFront(table, v);
    // Places 0..2 are left out because their difference of 0 already gives a one-byte code below.
    if (i >= 3 && i <= 14) {
        out->putByte(62 + i);
    } else if (a0 <= 64 && (a0 <= a1 || a1 > 16) && (a0 <= a2 || a2 > 8)) {
        out->putByte(191 + d0);
    } else if (a1 <= 16 && (a1 <= a2 || a2 > 8)) {
        // With entries 1000, 1040 and 5000, v = 1035 has a0 = 35 but a1 = 5, so it gets code 105.
        out->putByte(110 + d1);
    } else if (a2 <= 8) {
        out->putByte(85 + d2);
    } else if (i < kSearchSlot) {
        out->putByte(kFarPlaceCode);
        out->putByte(50 + i);
    } else {
        out->putByte(kEscapeCode);
        putEscapedValue(filter.stream(kEscapedValueStream), v);
    }
}

int32_t getValue(ExeFilter& filter, int index) {
    StreamCursor& in = filter.cursor(valueStream(index));
    const int c = in.take();
    // putValue skips the table for these values too, so no move follows.
    if (c < kEscapeCode)
        return c - 31;
    ValueTable& table = tableOf(filter, index);
    const int32_t* t = table.entries;
    uint32_t v;
    if (c == kEscapeCode) {
        v = static_cast<uint32_t>(getEscapedValue(filter.cursor(kEscapedValueStream)));
    } else if (c == kFarPlaceCode) {
        const int j = in.take();
        // Keeps the place within 0..78, so the sentinel slot is not read as a value.
        if (j < 50 || j - 50 >= kSearchSlot)
            failExeIntegrity();
        v = static_cast<uint32_t>(t[j - 50]);
    } else if (c <= 76) {
        v = static_cast<uint32_t>(t[c - 62]);
    } else if (c <= 93) {
        v = static_cast<uint32_t>(t[2]) + static_cast<uint32_t>(c - 85);
    } else if (c <= 126) {
        v = static_cast<uint32_t>(t[1]) + static_cast<uint32_t>(c - 110);
    } else {
        v = static_cast<uint32_t>(t[0]) + static_cast<uint32_t>(c - 191);
    }
    // Escaped values enter the table too, as in putValue.
    moveValueToFront(table, static_cast<int32_t>(v));
    return static_cast<int32_t>(v);
}
