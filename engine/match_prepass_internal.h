// Match pre-pass internals shared with its tests: constants, the context hash, minMatch and the length bytes.
#pragma once

#include <cstdint>

struct StreamBuffer;

// Streams shorter than this are never pre-passed.
constexpr uint32_t kPrepassMinLength = 8192;
// The first bytes of a stream are copied unchanged (the hash needs 5 bytes of history).
constexpr uint32_t kPrepassHeadBytes = 12;
// Entries of matchTable: one stream position per 17-bit hash.
constexpr uint32_t kMatchTableSize = 1u << 17;
// Initial value of every matchTable entry (a content offset).
constexpr uint32_t kMatchTableStart = 5;
// insertStep grows from 1 up to this value.
constexpr uint32_t kMaxInsertStep = 7;
// The byte that stands for a match in the pre-pass output.
constexpr uint8_t kMatchMarker = 0xB5;
// The match-length byte that marks a predicted 0xB5 as a plain literal.
constexpr uint8_t kLiteralMarkerEscape = 0xFF;
// Initial capacity of the match-length stream; its order cap and variant.
constexpr uint32_t kMatchLengthCapacity = 8192;
constexpr int32_t kMatchLengthMaxOrder = 2;
constexpr int32_t kMatchLengthVariant = 127;

// 32-bit little-endian value of the four bytes at `p`.
inline uint32_t loadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// H(p) from w = the four bytes p-4..p-1 and v = the four bytes p-5..p-2 (little-endian): 0..0x1FFFF.
inline uint32_t matchHashOfWords(uint32_t w, uint32_t v) {
    const uint32_t rotated = (w >> 17) | (w << 15);
    return (w + 5u * rotated + 3u * v) & (kMatchTableSize - 1);
}

// H of the position `at` points to; reads the five bytes before it.
inline uint32_t matchHash(const uint8_t* at) { return matchHashOfWords(loadLE32(at - 4), loadLE32(at - 5)); }

// Shortest repeat worth a marker at a given stream order: 5, 11, 19, 44 for orders 2..5,
// otherwise 10 * order - 15 kept within 51..475.
inline uint32_t minMatch(int streamOrder) {
    static constexpr uint8_t kLowOrders[4] = {5, 11, 19, 44};  // orders 2, 3, 4, 5
    if (streamOrder >= 2 && streamOrder <= 5)
        return kLowOrders[streamOrder - 2];
    const int value = 10 * streamOrder - 15;
    return static_cast<uint32_t>(value < 51 ? 51 : value > 475 ? 475 : value);
}

// Appends the length bytes of a match whose length exceeds minMatch by `excess`:
// excess / 254 zero bytes, then (excess mod 254) + 1 (1..254).
void putMatchLength(StreamBuffer* lengths, uint32_t excess);
