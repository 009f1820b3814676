// Vector scans of long symbol arrays: 16 six-byte records (96 bytes) per block, their symbols and frequencies
// gathered into one AVX2 register, or 64 records per chunk with AVX-512; the exclusion looked up in a 256-bit keep set.
#include "engine/symbol_scan.h"

#include "engine/context_model.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// The compiler's own AVX-512 intrinsics read undefined registers on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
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

// AVX-512 (with VBMI's byte permutes): 64 records (384 bytes, six
// registers) per chunk. A permute of two registers picks the symbols (or the
// frequencies) of the records whose bytes lie in them: records 0..21 in
// registers 0 and 1, 22..42 in 2 and 3, 43..63 in 4 and 5. The keep byte of
// each symbol comes from a permute of the keep set by symbol / 8, its bit from
// one of the eight bit values by symbol % 8. The last chunk loads only the
// array's bytes; its missing records count as symbol 0 of frequency 0 and are
// left out by the chunk's record mask.
#define NIMBOLT_AVX512_TARGET "avx512f,avx512bw,avx512vbmi"
#define NIMBOLT_AVX512 __attribute__((target(NIMBOLT_AVX512_TARGET), always_inline)) inline

struct ChunkIndexTables {
    uint8_t symbol[3][64];  // [pair][record]: byte 6 r - 128 pair of the pair's two registers
    uint8_t freq[3][64];
    uint8_t bitOfSymbol[64];
};

constexpr ChunkIndexTables makeChunkIndexTables() {
    ChunkIndexTables t{};
    for (int pair = 0; pair < 3; ++pair)
        for (int r = 0; r < 64; ++r) {
            t.symbol[pair][r] = static_cast<uint8_t>((6 * r - 128 * pair) & 0x7F);
            t.freq[pair][r] = static_cast<uint8_t>((6 * r + 1 - 128 * pair) & 0x7F);
        }
    for (int i = 0; i < 64; ++i)
        t.bitOfSymbol[i] = static_cast<uint8_t>(1u << (i & 7));
    return t;
}
alignas(64) constexpr ChunkIndexTables kChunkIndex = makeChunkIndexTables();
constexpr uint64_t kSecondPairRecords = ((1ull << 43) - 1) & ~((1ull << 22) - 1);  // records 22..42
constexpr uint64_t kThirdPairRecords = ~((1ull << 43) - 1);                          // records 43..63

// The low n bits (n up to 64).
inline uint64_t lowBits(uint32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

struct ChunkTables {
    __m512i symbolIndex[3];
    __m512i freqIndex[3];
    __m512i keepTable;  // the 32 bytes of the keep set (its indices are below 32)
    __m512i bitOfSymbol;
};

NIMBOLT_AVX512 ChunkTables chunkTables(const uint8_t* keepBits) {
    ChunkTables t;
    for (int pair = 0; pair < 3; ++pair) {
        t.symbolIndex[pair] = _mm512_load_si512(kChunkIndex.symbol[pair]);
        t.freqIndex[pair] = _mm512_load_si512(kChunkIndex.freq[pair]);
    }
    t.keepTable = _mm512_maskz_loadu_epi8(0xFFFFFFFFull, keepBits);
    t.bitOfSymbol = _mm512_load_si512(kChunkIndex.bitOfSymbol);
    return t;
}

// One chunk: its symbols, its frequencies where the symbol may be coded (zero
// elsewhere), and the mask of its records (`left` records from here on).
struct Chunk {
    __m512i symbols;
    __m512i keptFreqs;
    __mmask64 records;
};

// The six registers of a chunk.
struct ChunkBytes {
    __m512i z0, z1, z2, z3, z4, z5;
};

NIMBOLT_AVX512 __m512i pickBytes(const ChunkBytes& z, const __m512i* index) {
    __m512i v = _mm512_permutex2var_epi8(z.z0, index[0], z.z1);
    v = _mm512_mask_blend_epi8(kSecondPairRecords, v, _mm512_permutex2var_epi8(z.z2, index[1], z.z3));
    return _mm512_mask_blend_epi8(kThirdPairRecords, v, _mm512_permutex2var_epi8(z.z4, index[2], z.z5));
}

NIMBOLT_AVX512 __m512i loadPart(const uint8_t* p, uint32_t bytes, uint32_t j) {
    return _mm512_maskz_loadu_epi8(bytes > 64 * j ? lowBits(bytes - 64 * j) : 0, p + 64 * j);
}

NIMBOLT_AVX512 ChunkBytes loadChunkBytes(const uint8_t* p, uint32_t left) {
    ChunkBytes z;
    if (left >= 64) {
        z.z0 = _mm512_loadu_si512(p);
        z.z1 = _mm512_loadu_si512(p + 64);
        z.z2 = _mm512_loadu_si512(p + 128);
        z.z3 = _mm512_loadu_si512(p + 192);
        z.z4 = _mm512_loadu_si512(p + 256);
        z.z5 = _mm512_loadu_si512(p + 320);
        return z;
    }
    const uint32_t bytes = 6 * left;
    z.z0 = loadPart(p, bytes, 0);
    z.z1 = loadPart(p, bytes, 1);
    z.z2 = loadPart(p, bytes, 2);
    z.z3 = loadPart(p, bytes, 3);
    z.z4 = loadPart(p, bytes, 4);
    z.z5 = loadPart(p, bytes, 5);
    return z;
}

NIMBOLT_AVX512 Chunk loadChunk(const ChunkTables& t, const uint8_t* p, uint32_t left) {
    const ChunkBytes z = loadChunkBytes(p, left);
    Chunk c;
    c.symbols = pickBytes(z, t.symbolIndex);
    const __m512i freqs = pickBytes(z, t.freqIndex);
    const __m512i keepIndex = _mm512_and_si512(_mm512_srli_epi16(c.symbols, 3), _mm512_set1_epi8(0x1F));
    const __m512i keepByte = _mm512_permutexvar_epi8(keepIndex, t.keepTable);
    const __m512i bit = _mm512_permutexvar_epi8(c.symbols, t.bitOfSymbol);
    c.records = lowBits(left);
    c.keptFreqs = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(keepByte, bit) & c.records, freqs);
    return c;
}

// Sums of the eight groups of 8 records of a chunk's frequencies.
NIMBOLT_AVX512 __m512i groupSums(__m512i freqs) { return _mm512_sad_epu8(freqs, _mm512_setzero_si512()); }

__attribute__((target(NIMBOLT_AVX512_TARGET))) uint32_t maskedBlockSumsAvx512(const SymbolRecord* records,
                                                                               uint32_t count,
                                                                               const uint8_t* keepBits,
                                                                               uint16_t* cumulative) {
    const ChunkTables t = chunkTables(keepBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    const __m512i zero = _mm512_setzero_si512();
    // The low 16 bits of 64-bit words 0, 2, 4 and 6, packed.
    const __m128i evenWords = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    __m512i base = zero;
    for (uint32_t first = 0; first < count; first += 64) {
        // The sum of each block of 16 records in the low 64 bits of its
        // 128-bit lane, then the running sums over the lanes, from the
        // chunks before.
        const __m512i groups = groupSums(loadChunk(t, p + 6 * first, count - first).keptFreqs);
        __m512i sums = _mm512_add_epi64(groups, _mm512_bsrli_epi128(groups, 8));
        sums = _mm512_add_epi64(sums, _mm512_alignr_epi64(sums, zero, 6));
        sums = _mm512_add_epi64(sums, _mm512_alignr_epi64(sums, zero, 4));
        sums = _mm512_add_epi64(sums, base);
        // All four blocks' sums are written (`cumulative` has room for 16);
        // those past the last block repeat its sum.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cumulative + first / 16),
                         _mm_shuffle_epi8(_mm512_cvtepi64_epi16(sums), evenWords));
        base = _mm512_permutexvar_epi64(_mm512_set1_epi64(6), sums);
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(base)));
}

__attribute__((target(NIMBOLT_AVX512_TARGET))) uint32_t maskedFindAvx512(const SymbolRecord* records, uint32_t count,
                                                                          int symbol, const uint8_t* keepBits,
                                                                          uint32_t& before, uint32_t& all) {
    const ChunkTables t = chunkTables(keepBits);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    const __m512i key = _mm512_set1_epi8(static_cast<char>(symbol));
    __m512i sums = _mm512_setzero_si512();
    uint32_t found = count;
    for (uint32_t first = 0; first < count; first += 64) {
        const Chunk c = loadChunk(t, p + 6 * first, count - first);
        // A negative symbol (the end of the stream) matches no record.
        if (found == count && symbol >= 0) {
            const uint64_t hits = _mm512_cmpeq_epi8_mask(c.symbols, key) & c.records;
            if (hits != 0) {
                const uint32_t r = static_cast<uint32_t>(__builtin_ctzll(hits));
                found = first + r;
                before = static_cast<uint32_t>(_mm512_reduce_add_epi64(
                    _mm512_add_epi64(sums, groupSums(_mm512_maskz_mov_epi8(lowBits(r), c.keptFreqs)))));
            }
        }
        sums = _mm512_add_epi64(sums, groupSums(c.keptFreqs));
    }
    all = static_cast<uint32_t>(_mm512_reduce_add_epi64(sums));
    if (found == count)
        before = all;
    return found;
}

__attribute__((target(NIMBOLT_AVX512_TARGET))) uint32_t findSymbolAvx512(const SymbolRecord* records, uint32_t count,
                                                                          uint8_t symbol) {
    const ChunkTables t = chunkTables(kChunkIndex.bitOfSymbol);  // its keep set is not read
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records);
    const __m512i key = _mm512_set1_epi8(static_cast<char>(symbol));
    for (uint32_t first = 0; first < count; first += 64) {
        const uint32_t left = count - first;
        const __m512i symbols = pickBytes(loadChunkBytes(p + 6 * first, left), t.symbolIndex);
        const uint64_t hits = _mm512_cmpeq_epi8_mask(symbols, key) & lowBits(left);
        if (hits != 0)
            return first + static_cast<uint32_t>(__builtin_ctzll(hits));
    }
    return count;
}

__attribute__((target("avx2"))) void buildKeepBitsAvx2(const uint8_t* mask, uint8_t* keepBits) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32 * i));
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
        std::memcpy(keepBits + 4 * i, &bits, 4);
    }
}

ScanLevel detectScanLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0)
        return ScanLevel::records;
    if (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
        __builtin_cpu_supports("avx512vbmi") != 0)
        return ScanLevel::avx512;
    return ScanLevel::avx2;
}

const ScanLevel g_processorScanLevel = detectScanLevel();
std::atomic<ScanLevel> g_scanLevel{g_processorScanLevel};

inline bool wideScans() { return g_scanLevel.load(std::memory_order_relaxed) == ScanLevel::avx512; }

}  // namespace

bool vectorScansAvailable() { return g_scanLevel.load(std::memory_order_relaxed) != ScanLevel::records; }

bool useVectorScans(bool on) { return useScanLevel(on ? ScanLevel::avx512 : ScanLevel::records) != ScanLevel::records; }

ScanLevel useScanLevel(ScanLevel wanted) {
    g_scanLevel.store(wanted < g_processorScanLevel ? wanted : g_processorScanLevel, std::memory_order_relaxed);
    return g_scanLevel.load(std::memory_order_relaxed);
}

void buildKeepBits(const uint8_t* mask, uint8_t* keepBits) { buildKeepBitsAvx2(mask, keepBits); }

uint32_t maskedBlockSums(const SymbolRecord* records, uint32_t count, const uint8_t* keepBits, uint16_t* cumulative) {
    if (wideScans())
        return maskedBlockSumsAvx512(records, count, keepBits, cumulative);
    return maskedBlockSumsAvx2(records, count, keepBits, cumulative);
}

uint32_t maskedFind(const SymbolRecord* records, uint32_t count, int symbol, const uint8_t* keepBits,
                    uint32_t& before, uint32_t& all) {
    if (wideScans())
        return maskedFindAvx512(records, count, symbol, keepBits, before, all);
    return maskedFindAvx2(records, count, symbol, keepBits, before, all);
}

uint32_t findSymbolVector(const SymbolRecord* records, uint32_t count, uint8_t symbol) {
    if (wideScans())
        return findSymbolAvx512(records, count, symbol);
    return findSymbolAvx2(records, count, symbol);
}

uint32_t maskedTargetInBlock(const SymbolRecord* records, uint32_t count, uint32_t block, const uint8_t* keepBits,
                             uint32_t before, uint32_t target, uint32_t& hi) {
    return maskedTargetInBlockAvx2(records, count, block, keepBits, before, target, hi);
}

#else  // no vector scans on this processor family: the callers keep to their record loops

bool vectorScansAvailable() { return false; }
bool useVectorScans(bool) { return false; }
ScanLevel useScanLevel(ScanLevel) { return ScanLevel::records; }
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
