// Carry-less range coder: binary decisions at 13-bit precision and frequency intervals; coded bytes go to memory and are read straight from the archive file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Normalisation thresholds: the top byte of `low` is settled once the
// interval cannot change it (2^24); the interval never stays below 2^15.
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;
// Binary probabilities are in units of 1/8192 (1..8191).
constexpr uint32_t kProbabilityBits = 13;
constexpr uint32_t kProbabilityScale = 1u << kProbabilityBits;

// Coder state. The symbol loops copy it into a local and write it back when
// they return, so that `low` and `range` stay in registers.
struct RangeCoder {
    uint32_t low;
    uint32_t range;
    uint32_t code;      // decoding: the last 32 bits read
    uint32_t step;      // decoding: range / total of the last decodeTarget
    FILE* file;         // decoding: the archive
    std::vector<uint8_t>* out;  // encoding: the coded bytes of the stream
};

// ---- encoding ----

inline void startEncoding(RangeCoder& rc, std::vector<uint8_t>* out) {
    rc.low = 0;
    rc.range = 0xFFFFFFFFu;
    rc.code = 0;
    rc.step = 1;
    rc.file = nullptr;
    rc.out = out;
}

inline void encodeBinary(RangeCoder& rc, uint32_t probability, bool hit) {
    const uint32_t bound = (rc.range >> kProbabilityBits) * probability;
    if (hit) {
        rc.range = bound;
    } else {
        rc.low += bound;
        rc.range = (rc.range >> kProbabilityBits) * (kProbabilityScale - probability);
    }
}

// range / total, at least 1. A total above the range (never met by the model's
// totals in practice, which stay near or below 2^15) must not give an empty
// interval, which would stall normalisation and divide by zero when decoding.
inline uint32_t intervalStep(uint32_t range, uint32_t total) {
    const uint32_t step = range / total;
    return step != 0 ? step : 1;
}

inline void encodeInterval(RangeCoder& rc, uint32_t lo, uint32_t hi, uint32_t total) {
    const uint32_t step = intervalStep(rc.range, total);
    rc.low += step * lo;
    rc.range = step * (hi - lo);
}

inline void normalizeEncoder(RangeCoder& rc) {
    for (;;) {
        if ((rc.low ^ (rc.low + rc.range)) >= kRangeTop) {
            if (rc.range >= kRangeBottom)
                return;
            // Cut the interval back below the next multiple of 2^15 so that no
            // carry can reach the bytes already written.
            rc.range = (0u - rc.low) & (kRangeBottom - 1);
        }
        rc.out->push_back(static_cast<uint8_t>(rc.low >> 24));
        rc.low <<= 8;
        rc.range <<= 8;
    }
}

// Writes the four bytes of `low`, most significant first.
inline void flushEncoder(RangeCoder& rc) {
    for (int i = 0; i < 4; ++i) {
        rc.out->push_back(static_cast<uint8_t>(rc.low >> 24));
        rc.low <<= 8;
    }
}

// ---- decoding ----

// A read past the end of the file gives -1, which the OR turns into all ones.
inline uint32_t readCodeByte(FILE* file) { return static_cast<uint32_t>(getc_unlocked(file)); }

inline void startDecoding(RangeCoder& rc, FILE* file) {
    rc.range = 0xFFFFFFFFu;
    rc.low = 0;
    rc.code = 0;
    rc.step = 1;
    rc.file = file;
    rc.out = nullptr;
    for (int i = 0; i < 4; ++i)
        rc.code = (rc.code << 8) | readCodeByte(file);
}

inline bool decodeBinary(RangeCoder& rc, uint32_t probability) {
    const uint32_t bound = (rc.range >> kProbabilityBits) * probability;
    if (rc.code - rc.low < bound) {
        rc.range = bound;
        return true;
    }
    rc.low += bound;
    rc.range = (rc.range >> kProbabilityBits) * (kProbabilityScale - probability);
    return false;
}

// The cumulative frequency the code points at; no check that it is below total.
inline uint32_t decodeTarget(RangeCoder& rc, uint32_t total) {
    rc.step = intervalStep(rc.range, total);
    return (rc.code - rc.low) / rc.step;
}

inline void consumeInterval(RangeCoder& rc, uint32_t lo, uint32_t hi) {
    rc.low += rc.step * lo;
    rc.range = rc.step * (hi - lo);
}

inline void normalizeDecoder(RangeCoder& rc) {
    for (;;) {
        if ((rc.low ^ (rc.low + rc.range)) >= kRangeTop) {
            if (rc.range >= kRangeBottom)
                return;
            rc.range = (0u - rc.low) & (kRangeBottom - 1);
        }
        rc.code = (rc.code << 8) | readCodeByte(rc.file);
        rc.low <<= 8;
        rc.range <<= 8;
    }
}
