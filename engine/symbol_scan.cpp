// Vector scans of long symbol arrays: 16 six-byte records (96 bytes) per block, their symbols and frequencies
// gathered into one AVX2 register, the exclusion looked up in a 256-bit keep set.
#include "engine/symbol_scan.h"

#include "engine/context_model.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NIMBOLT_VECTOR_SCANS 1
#endif

#ifdef NIMBOLT_VECTOR_SCANS

namespace {

#define NIMBOLT_AVX2 __attribute__((target("avx2"), always_inline)) inline

// A block of 16 records as one register: in each 128-bit lane (records 0..7
// and 8..15) bytes 0..7 hold the symbols and bytes 8..15 the frequencies.
// Record r sits at byte 6 r of a 48-byte group of 8; its symbol and frequency
// never straddle a 16-byte piece. The shuffle of the piece at offset 0, 16
// and 32 of a group:
#define NIMBOLT_PIECE0 0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1
#define NIMBOLT_PIECE1 -1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1
#define NIMBOLT_PIECE2 -1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11

struct BlockTables {
    __m256i pieceLow;   // register of pieces 0 and 4: shuffles of offsets 0 and 16
    __m256i pieceMid;   // pieces 2 and 3: offsets 32 and 0
    __m256i pieceHigh;  // pieces 1 and 5: offsets 16 and 32
    __m256i bitOfSymbol;
    __m256i recordIndex;  // at each frequency byte the index of its record in the block, 127 elsewhere
    __m256i keepLow;      // keep bits of symbols 0..127 in both lanes
    __m256i keepHigh;     // of symbols 128..255
};

NIMBOLT_AVX2 BlockTables blockTables(const uint8_t* keepBits) {
    BlockTables t;
    t.pieceLow = _mm256_setr_epi8(NIMBOLT_PIECE0, NIMBOLT_PIECE1);
    t.pieceMid = _mm256_setr_epi8(NIMBOLT_PIECE2, NIMBOLT_PIECE0);
    t.pieceHigh = _mm256_setr_epi8(NIMBOLT_PIECE1, NIMBOLT_PIECE2);
    t.bitOfSymbol = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32,
                                     64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    t.recordIndex = _mm256_setr_epi8(127, 127, 127, 127, 127, 127, 127, 127, 0, 1, 2, 3, 4, 5, 6, 7, 127, 127, 127,
                                     127, 127, 127, 127, 127, 8, 9, 10, 11, 12, 13, 14, 15);
    t.keepLow = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keepBits)));
    t.keepHigh = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keepBits + 16)));
    return t;
}

NIMBOLT_AVX2 __m256i twoPieces(const uint8_t* low, const uint8_t* high) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Symbols and frequencies of the 16 records at `p`.
NIMBOLT_AVX2 __m256i loadBlock(const BlockTables& t, const uint8_t* p) {
    const __m256i low = _mm256_shuffle_epi8(twoPieces(p, p + 64), t.pieceLow);
    const __m256i mid = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), t.pieceMid);
    const __m256i high = _mm256_shuffle_epi8(twoPieces(p + 16, p + 80), t.pieceHigh);
    return _mm256_or_si256(_mm256_or_si256(low, high), mid);
}

// The block's frequencies where their symbol may be coded, zero elsewhere
// (the symbol bytes too).
NIMBOLT_AVX2 __m256i maskedFreqs(const BlockTables& t, __m256i block) {
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(block, 3), _mm256_set1_epi8(0x0F));
    const __m256i low = _mm256_shuffle_epi8(t.keepLow, byteIndex);
    const __m256i high = _mm256_shuffle_epi8(t.keepHigh, byteIndex);
    const __m256i keepByte = _mm256_blendv_epi8(low, high, block);  // symbols from 128 up: the high half
    const __m256i bit = _mm256_shuffle_epi8(t.bitOfSymbol, _mm256_and_si256(block, _mm256_set1_epi8(7)));
    const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(keepByte, bit), bit);
    // The keep bytes of the symbols move onto their frequencies.
    return _mm256_and_si256(block, _mm256_bslli_epi128(keep, 8));
}

// Frequency bytes of the records in front of record `r` of the block.
NIMBOLT_AVX2 __m256i recordsBefore(const BlockTables& t, uint32_t r) {
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(r)), t.recordIndex);
}

// The byte sums of a register as 64-bit sums in its four quarters (only the
// frequency quarters are not zero), and their total.
NIMBOLT_AVX2 __m256i quarterSums(__m256i v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
NIMBOLT_AVX2 uint32_t totalOf(__m256i sums) {
    const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(both, _mm_unpackhi_epi64(both, both))));
}

// The blocks: whole blocks of 16 records in order, then the last 16 records,
// which overlap the block before; `next` is the first record not yet taken,
// and the block's frequencies leave out the records in front of it.
NIMBOLT_AVX2 __m256i nextBlock(const BlockTables& t, const uint8_t* p, uint32_t count, uint32_t& next,
                               uint32_t& start, __m256i& block) {
    start = next + 16 <= count ? next : count - 16;
    block = loadBlock(t, p + 6 * start);
    __m256i freqs = maskedFreqs(t, block);
    if (start != next)
        freqs = _mm256_andnot_si256(recordsBefore(t, next - start), freqs);
    next = start + 16;
    return freqs;
}

__attribute__((target("avx2"))) uint32_t maskedBlockSumsAvx2(const SymbolRecord* records, uint32_t count,
                                                              const uint8_t* keepBits, uint16_t* cumulative) {
    const BlockTables t = blockTables(keepBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    uint32_t sum = 0;
    for (uint32_t next = 0, b = 0; next < count; ++b) {
        uint32_t start;
        __m256i block;
        sum += totalOf(quarterSums(nextBlock(t, p, count, next, start, block)));
        cumulative[b] = static_cast<uint16_t>(sum);
    }
    return sum;
}

__attribute__((target("avx2"))) uint32_t maskedFindAvx2(const SymbolRecord* records, uint32_t count, int symbol,
                                                         const uint8_t* keepBits, uint32_t& before, uint32_t& all) {
    const BlockTables t = blockTables(keepBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    const __m256i key = _mm256_set1_epi8(static_cast<char>(symbol));
    __m256i sums = _mm256_setzero_si256();
    uint32_t found = count;
    uint32_t next = 0;
    if (symbol >= 0) {
        while (next < count) {
            uint32_t start;
            __m256i block;
            const __m256i freqs = nextBlock(t, p, count, next, start, block);
            // Symbol bytes only; the records of an overlap were searched already.
            const uint32_t hits =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, key))) & 0x00FF00FFu;
            if (hits != 0) {
                const uint32_t bitIndex = static_cast<uint32_t>(__builtin_ctz(hits));
                const uint32_t r = (bitIndex & 7) + (bitIndex >> 4) * 8;
                found = start + r;
                before = totalOf(_mm256_add_epi64(sums, quarterSums(_mm256_and_si256(freqs, recordsBefore(t, r)))));
                sums = _mm256_add_epi64(sums, quarterSums(freqs));
                break;
            }
            sums = _mm256_add_epi64(sums, quarterSums(freqs));
        }
    }
    while (next < count) {
        uint32_t start;
        __m256i block;
        sums = _mm256_add_epi64(sums, quarterSums(nextBlock(t, p, count, next, start, block)));
    }
    all = totalOf(sums);
    if (found == count)
        before = all;
    return found;
}

__attribute__((target("avx2"))) uint32_t maskedTargetInBlockAvx2(const SymbolRecord* records, uint32_t count,
                                                                  uint32_t b, const uint8_t* keepBits, uint32_t before,
                                                                  uint32_t target, uint32_t& hi) {
    const BlockTables t = blockTables(keepBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    uint32_t next = 16 * b;
    uint32_t start;
    __m256i block;
    const __m256i freqs = nextBlock(t, p, count, next, start, block);
    // The 16 frequencies (bytes 8..15 of each lane) as words in record order,
    // then their running sums: within each lane, then lane 1 after lane 0.
    const __m128i bytes = _mm_unpackhi_epi64(_mm256_castsi256_si128(freqs), _mm256_extracti128_si256(freqs, 1));
    __m256i sums = _mm256_cvtepu8_epi16(bytes);
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 2));
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
    sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
    const uint32_t laneTotal = static_cast<uint32_t>(_mm256_extract_epi16(sums, 7));
    const __m128i lowBase = _mm_set1_epi16(static_cast<short>(before));
    const __m128i highBase = _mm_set1_epi16(static_cast<short>(before + laneTotal));
    sums = _mm256_add_epi16(sums, _mm256_inserti128_si256(_mm256_castsi128_si256(lowBase), highBase, 1));
    // Unsigned words compared as signed ones with their top bits flipped.
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i above = _mm256_cmpgt_epi16(_mm256_xor_si256(sums, flip),
                                             _mm256_xor_si256(_mm256_set1_epi16(static_cast<short>(target)), flip));
    // The records of an overlap in front of the block count nothing: their
    // sums stay at `before`, which is not above the target.
    const uint32_t r = static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(_mm256_movemask_epi8(above)))) / 2;
    alignas(32) uint16_t words[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), sums);
    hi = words[r];
    return start + r;
}

// Symbol bytes of each 32-byte third of a block: byte 6 r of record r.
constexpr uint64_t kSymbolBytesLow = 0x1041041041041041ull;  // bytes 0..63
constexpr uint32_t kSymbolBytesHigh = 0x04104104u;           // bytes 64..95

__attribute__((target("avx2"))) uint32_t findSymbolAvx2(const SymbolRecord* records, uint32_t count, uint8_t symbol) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    const __m256i key = _mm256_set1_epi8(static_cast<char>(symbol));
    for (uint32_t start = 0;; start += 16) {
        if (start + 16 > count)
            start = count - 16;  // the last 16 records; those of the overlap had no match
        const uint8_t* q = p + 6 * start;
        const uint64_t low =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), key))) |
            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), key))))
                << 32;
        if ((low & kSymbolBytesLow) != 0)
            return start + static_cast<uint32_t>(__builtin_ctzll(low & kSymbolBytesLow)) / 6;
        const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)), key))) &
                              kSymbolBytesHigh;
        if (high != 0)
            return start + (64 + static_cast<uint32_t>(__builtin_ctz(high))) / 6;
        if (start + 16 >= count)
            return count;
    }
}

__attribute__((target("avx2"))) void buildKeepBitsAvx2(const uint8_t* mask, uint8_t* keepBits) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32 * i));
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
        std::memcpy(keepBits + 4 * i, &bits, 4);
    }
}

bool detectVectorScans() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const bool g_processorHasAvx2 = detectVectorScans();
std::atomic<bool> g_vectorScans{g_processorHasAvx2};

}  // namespace

bool vectorScansAvailable() { return g_vectorScans.load(std::memory_order_relaxed); }

bool useVectorScans(bool on) {
    g_vectorScans.store(on && g_processorHasAvx2, std::memory_order_relaxed);
    return vectorScansAvailable();
}

void buildKeepBits(const uint8_t* mask, uint8_t* keepBits) { buildKeepBitsAvx2(mask, keepBits); }

uint32_t maskedBlockSums(const SymbolRecord* records, uint32_t count, const uint8_t* keepBits, uint16_t* cumulative) {
    return maskedBlockSumsAvx2(records, count, keepBits, cumulative);
}

uint32_t maskedFind(const SymbolRecord* records, uint32_t count, int symbol, const uint8_t* keepBits,
                    uint32_t& before, uint32_t& all) {
    return maskedFindAvx2(records, count, symbol, keepBits, before, all);
}

uint32_t findSymbolVector(const SymbolRecord* records, uint32_t count, uint8_t symbol) {
    return findSymbolAvx2(records, count, symbol);
}

uint32_t maskedTargetInBlock(const SymbolRecord* records, uint32_t count, uint32_t block, const uint8_t* keepBits,
                             uint32_t before, uint32_t target, uint32_t& hi) {
    return maskedTargetInBlockAvx2(records, count, block, keepBits, before, target, hi);
}

#else  // no vector scans on this processor family: the callers keep to their record loops

bool vectorScansAvailable() { return false; }
bool useVectorScans(bool) { return false; }
void buildKeepBits(const uint8_t*, uint8_t*) {}
uint32_t maskedBlockSums(const SymbolRecord*, uint32_t, const uint8_t*, uint16_t*) { return 0; }
uint32_t maskedFind(const SymbolRecord*, uint32_t count, int, const uint8_t*, uint32_t&, uint32_t&) {
    return count;
}
uint32_t findSymbolVector(const SymbolRecord*, uint32_t count, uint8_t) { return count; }
uint32_t maskedTargetInBlock(const SymbolRecord*, uint32_t count, uint32_t, const uint8_t*, uint32_t, uint32_t,
                             uint32_t&) {
    return count;
}

#endif
