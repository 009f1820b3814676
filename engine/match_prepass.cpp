// Match pre-pass: long repeats replaced by a marker byte before modelling (LZP), and their rebuild.
#include "engine/match_prepass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/match_prepass_internal.h"
#include "engine/stream_coder.h"

namespace {

// Table insertion pace: every `step`-th literal position is entered (counted by
// `countdown`), and every (2 * step + 1)-th position inside a match.
struct InsertPace {
    uint32_t step;
    uint32_t countdown;
};

// `table` holds one stream position per context hash: the only memory of the
// pass besides the scratch (the engine's, allocated on its first pass).
InsertPace startMatchTable(uint32_t* table) {
    std::fill(table, table + kMatchTableSize, kMatchTableStart);
    return InsertPace{1, 1};
}

// Per tested position: a literal position enters the table every `step` positions.
inline void countLiteralPosition(uint32_t* table, InsertPace& pace, uint32_t hash, uint32_t position) {
    if (--pace.countdown == 0) {
        table[hash] = position;
        pace.countdown = pace.step;
    }
}

// Matches from far back make the table sparser: more than (step + 1) * 128 KiB raises step.
inline void adaptInsertStep(InsertPace& pace, uint32_t distance) {
    if (distance > ((pace.step + 1) << 17) && pace.step < kMaxInsertStep)
        ++pace.step;
}

// Enters the positions start + k * (2 * step + 1) below start + length; `text` holds
// the bytes of the stream up to start + length.
inline void enterMatchPositions(uint32_t* table, const uint8_t* text, uint32_t start, uint32_t length, uint32_t step) {
    const uint32_t stride = 2 * step + 1;
    for (uint32_t q = start + stride; q < start + length; q += stride)
        table[matchHash(text + q)] = q;
}

// Length of the common prefix of a and b, at most `limit` bytes (a < b, both inside one text).
inline uint32_t commonPrefix(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t length = 0;
    while (length + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y) {
            if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
                return length + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
            break;  // find the first differing byte below
        }
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

// The pass itself: writes the pre-pass output of the n bytes of `text` to `out`
// and the match lengths to `lengths`; returns the output length (at most n).
uint32_t writePrepassOutput(uint32_t* table, const uint8_t* text, uint32_t n, uint32_t minLength, uint8_t* out,
                            StreamBuffer* lengths) {
    InsertPace pace = startMatchTable(table);
    std::memcpy(out, text, kPrepassHeadBytes);
    uint8_t* o = out + kPrepassHeadBytes;
    uint32_t p = kPrepassHeadBytes;
    while (p < n) {
        const uint32_t w = loadLE32(text + p - 4);
        const uint32_t h = matchHashOfWords(w, loadLE32(text + p - 5));
        const uint32_t cand = table[h];
        countLiteralPosition(table, pace, h, p);
        if (loadLE32(text + cand - 4) != w) {
            *o++ = text[p++];
            continue;
        }
        uint32_t m = 0;
        if (p + minLength <= n && loadLE32(text + cand + minLength - 4) == loadLE32(text + p + minLength - 4))
            m = commonPrefix(text + cand, text + p, n - p);
        if (m >= minLength) {
            table[h] = p;
            adaptInsertStep(pace, p - cand);
            *o++ = kMatchMarker;
            putMatchLength(lengths, m - minLength);
            enterMatchPositions(table, text, p, m, pace.step);
            p += m;
        } else {
            const uint8_t c = text[p++];
            *o++ = c;
            if (c == kMatchMarker)
                lengths->putByte(kLiteralMarkerEscape);
        }
    }
    return static_cast<uint32_t>(o - out);
}

inline uint64_t loadLE64(const uint8_t* p) {
    return static_cast<uint64_t>(loadLE32(p)) | static_cast<uint64_t>(loadLE32(p + 4)) << 32;
}

// Every inconsistency between the rebuilt stream and its two inputs ends here:
// only a damaged archive can hold one.
[[noreturn]] void reportDamagedMatchData() { fatalError<ErrorText::damagedMatchStream>(); }

// Copies a match of m bytes from cand to o (cand < o) inside `out`, as a byte-by-byte
// forward copy would: an overlapping source repeats the bytes just written.
inline void copyMatch(uint8_t* out, uint32_t cand, uint32_t o, uint32_t m) {
    const uint32_t distance = o - cand;
    uint8_t* to = out + o;
    const uint8_t* from = out + cand;
    if (distance >= m) {
        std::memcpy(to, from, m);
    } else if (distance == 1) {
        std::memset(to, *from, m);
    } else {
        uint32_t t = 0;
        if (distance >= 8)
            for (; t + 8 <= m; t += 8)
                std::memcpy(to + t, from + t, 8);  // the 8 source bytes are all written already
        for (; t < m; ++t)
            to[t] = from[t];
    }
}

// Reads the length bytes of one match (the first byte, 1..254 or 0, already read) and
// returns its length; a stream that ends inside them, or a final byte of 0xFF, is damage.
inline uint64_t readMatchLength(StreamBuffer* lengths, int first, uint32_t minLength) {
    uint64_t zeros = 0;
    int byte = first;
    while (byte == 0) {
        ++zeros;
        byte = lengths->getByte();
    }
    if (byte < 0 || byte == kLiteralMarkerEscape)
        reportDamagedMatchData();
    return minLength + 254 * zeros + static_cast<uint64_t>(byte) - 1;
}

// Rebuilds the n bytes of `out` from the pre-pass output `in` (nIn bytes) and the
// match-length stream. Returns the number of input bytes consumed.
uint32_t rebuildFromPrepass(uint32_t* table, const uint8_t* in, uint32_t nIn, uint8_t* out, uint32_t n,
                            uint32_t minLength, StreamBuffer* lengths) {
    InsertPace pace = startMatchTable(table);
    std::memcpy(out, in, kPrepassHeadBytes);
    uint32_t o = kPrepassHeadBytes;
    uint32_t i = kPrepassHeadBytes;
    while (o < n) {
        if (i >= nIn)
            reportDamagedMatchData();  // the input ran out before the stream was complete
        // Each input byte makes at least one output byte, so this many steps stay
        // inside both buffers until a match moves the output on faster.
        const uint32_t stop = i + std::min(n - o, nIn - i);
        // The last 8 rebuilt bytes (byte o - 1 in the top bits), kept in a register:
        // reading them back from `out` right after writing them would stall each step.
        uint64_t history = loadLE64(out + o - 8);
        while (i < stop) {
            const uint32_t w = static_cast<uint32_t>(history >> 32);
            const uint32_t h = matchHashOfWords(w, static_cast<uint32_t>(history >> 24));
            const uint32_t cand = table[h];
            countLiteralPosition(table, pace, h, o);
            const uint8_t c = in[i++];
            if (c != kMatchMarker || loadLE32(out + cand - 4) != w) {
                out[o++] = c;
                history = history >> 8 | static_cast<uint64_t>(c) << 56;
                continue;
            }
            const int first = lengths->getByte();
            if (first == kLiteralMarkerEscape) {
                out[o++] = kMatchMarker;
                history = history >> 8 | static_cast<uint64_t>(kMatchMarker) << 56;
                continue;
            }
            table[h] = o;
            adaptInsertStep(pace, o - cand);
            const uint64_t m = readMatchLength(lengths, first, minLength);
            if (m > n - o)
                reportDamagedMatchData();  // a match beyond the declared length
            copyMatch(out, cand, o, static_cast<uint32_t>(m));
            enterMatchPositions(table, out, o, static_cast<uint32_t>(m), pace.step);
            o += static_cast<uint32_t>(m);
            break;
        }
    }
    return i;
}

// The match-length stream is written with variant 127 and never pre-passed, so its
// method byte is 127 (modelled) or 255 (stored); anything else, or the archive's end,
// is damage. Checked here so that damage can never nest one restore inside another.
void checkMatchLengthMethod(FILE* archive) {
    const int method = std::getc(archive);
    if (method != kMatchLengthVariant && method != 255)
        reportDamagedMatchData();
    std::ungetc(method, archive);
}

// The declared length n must be one the pre-pass could have produced from nIn output
// bytes and k match-length bytes: at least 8192, saving at least n / 128 + 1400 + k
// bytes, and no longer than nIn markers of maximal matches could make it.
bool plausibleLength(uint64_t n, uint64_t nIn, uint64_t k, uint32_t minLength) {
    if (n < kPrepassMinLength || n > static_cast<uint64_t>(kMaxFileLength) || nIn < kPrepassHeadBytes)
        return false;
    if (n < nIn + (n >> 7) + 1400 + k)
        return false;
    return n <= nIn * (minLength + 253) + 254 * k;
}

}  // namespace

void putMatchLength(StreamBuffer* lengths, uint32_t excess) {
    for (uint32_t zeros = excess / 254; zeros != 0; --zeros)
        lengths->putByte(0);
    lengths->putByte(static_cast<int>(excess % 254 + 1));
}

int matchPrepass(Engine& e, StreamBuffer* buffer, int streamOrder, uint8_t* scratch, uint64_t scratchBytes) {
    const uint32_t n = static_cast<uint32_t>(buffer->capacity);
    if (n < kPrepassMinLength || n > scratchBytes)
        return 0;
    StreamBuffer* lengths = new StreamBuffer(kMatchLengthCapacity, kMatchLengthMaxOrder, nullptr);
    lengths->variant = kMatchLengthVariant;
    // The pre-pass only shortens its stream, and the length stream holds the
    // 4-byte length and fewer bytes than the rebuilt stream: one per escaped
    // literal, and (m - minMatch) / 254 + 1 <= m per match of m bytes. So the
    // ceiling of the stream being rebuilt bounds both, plus those 4 bytes.
    if (buffer->ceiling != kNoCeiling)
        lengths->ceiling = buffer->ceiling < kNoCeiling - 8 ? buffer->ceiling + 8 : kNoCeiling - 1;
    lengths->putBE32(n);
    const uint32_t outLength =
        writePrepassOutput(e.matchTable(), buffer->begin(), n, minMatch(streamOrder), scratch, lengths);
    const int64_t k = lengths->trimAndRewind();
    if (static_cast<int64_t>(n) < static_cast<int64_t>(outLength) + (n >> 7) + 1400 + k) {
        delete lengths;
        return 0;
    }
    // The output replaces the contents in place; the storage block stays where it is
    // (larger than needed) so that nothing holding it has to follow a move.
    std::memcpy(buffer->begin(), scratch, outLength);
    buffer->capacity = buffer->room = static_cast<int32_t>(outLength);
    buffer->cursor = buffer->begin();
    std::memset(buffer->begin() + outLength, 0, 4);
    lengths->next = buffer->next;
    buffer->next = lengths;
    return 0x80;
}

void matchRestore(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive,
                  int streamOrder, uint8_t* scratch, uint64_t scratchBytes) {
    const uint32_t minLength = minMatch(streamOrder);
    std::unique_ptr<StreamBuffer> lengths(new StreamBuffer(kMatchLengthCapacity, kMatchLengthMaxOrder, nullptr));
    lengths->variant = kMatchLengthVariant;
    // The pre-pass only shortens its stream, and the length stream holds the
    // 4-byte length and fewer bytes than the rebuilt stream: one per escaped
    // literal, and (m - minMatch) / 254 + 1 <= m per match of m bytes. So the
    // ceiling of the stream being rebuilt bounds both, plus those 4 bytes.
    if (buffer->ceiling != kNoCeiling)
        lengths->ceiling = buffer->ceiling < kNoCeiling - 8 ? buffer->ceiling + 8 : kNoCeiling - 1;
    checkMatchLengthMethod(archive);
    decodeStream(e, settings, lengths.get(), archive);

    // The rebuild reads the decoded output from model memory, idle now; a buffer larger
    // than the arena (possible only for a stream decoded in a smaller arena than it was
    // coded in) gets a block of its own.
    const uint32_t nIn = static_cast<uint32_t>(buffer->capacity);
    uint8_t* input = scratch;
    std::unique_ptr<uint8_t, void (*)(void*)> ownInput(nullptr, std::free);
    if (nIn > scratchBytes) {
        input = static_cast<uint8_t*>(std::malloc(nIn));
        if (input == nullptr)
            fatalError<ErrorText::outOfMemory>();
        ownInput.reset(input);
    }
    if (nIn != 0)
        std::memcpy(input, buffer->begin(), nIn);

    const uint32_t k = static_cast<uint32_t>(lengths->capacity);
    const uint32_t n = lengths->getBE32();
    if (k < 4 || !plausibleLength(n, nIn, k, minLength) || n > static_cast<uint32_t>(buffer->ceiling))
        reportDamagedMatchData();
    buffer->reset(static_cast<int32_t>(n));
    const uint32_t consumed =
        rebuildFromPrepass(e.matchTable(), input, nIn, buffer->begin(), n, minLength, lengths.get());
    // Both inputs are used up exactly by an intact stream.
    if (consumed != nIn || lengths->room != 0)
        reportDamagedMatchData();
}
