// Symbol coder: constant and adaptive tables, binary and multi-symbol coding, escapes with exclusion, and the coding loops.
#include "engine/symbol_coder.h"

#include <cstdint>
#include <cstring>

#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/range_coder.h"
#include "engine/symbol_scan.h"
#if defined(NIMBOLT_PREFETCH_RECORD) || defined(NIMBOLT_PREFETCH_CEILING)
#include "engine/prefetch_trace.h"
#endif


namespace {

// Tables built once; the *Start tables are copied into each engine's coder for every stream.
struct CoderTables {
    uint8_t nextBinaryState[72];   // binary state after a hit
    uint8_t binaryStateRow[72];    // binary state -> row 0..11
    uint8_t topRatioRow[64];       // first-symbol ratio -> row 0..14
    uint8_t symbolCountRow[256];   // lastIndex -> row 0..11
    uint16_t binaryStart[12][64];
    uint16_t topStart[15][16];
    EscapeEstimator firstStart[12][64];
    EscapeEstimator maskedStart[12][32];
    bool built;
};
CoderTables g_tables;

//                                     runState: 0   1   2   3   4   5   6   7   8   9  10  11
constexpr uint8_t kRunColumn[12]      = {0, 16, 32, 32, 32, 32, 32, 48, 48, 48, 48, 48};
constexpr uint8_t kTopHitRunNext[12]  = {0, 1, 1, 1, 2, 2, 6, 6, 6, 7, 10, 11};
constexpr uint8_t kOtherHitRunNext[12] = {0, 0, 0, 0, 1, 1, 1, 1, 5, 5, 6, 11};

// Row of x = number of thresholds below x.
constexpr uint8_t kBinaryStateThresholds[] = {0, 1, 2, 3, 4, 6, 9, 14, 22, 35, 70};
constexpr uint8_t kRatioThresholds[] = {0, 2, 4, 7, 10, 13, 16, 20, 25, 30, 35, 41, 46, 51, 63};
constexpr uint8_t kLastIndexThresholds[] = {1, 2, 4, 7, 15, 28, 50, 81, 127, 204, 242};
// Binary rows: divisors of the starting miss weight.
constexpr uint32_t kBinaryRowDivisor[12] = {2, 3, 4, 5, 7, 10, 15, 23, 36, 71, 154, 254};
// Estimator rows: typical symbol counts behind the starting sums 8u + 64.
constexpr uint32_t kEstimatorRowCount[12] = {1, 2, 4, 7, 15, 28, 50, 81, 127, 204, 242, 82};

template <size_t N>
uint8_t rowOf(uint32_t x, const uint8_t (&thresholds)[N]) {
    uint8_t row = 0;
    for (uint8_t t : thresholds)
        row = static_cast<uint8_t>(row + (t < x ? 1 : 0));
    return row;
}

// Starting miss weight of a binary column from its six neighbourhood bits.
uint32_t binaryColumnWeight(uint32_t column) {
    static constexpr int kBitWeight[6] = {-56, 58, -100, -118, -72, -104};
    int e = 436;
    for (int b = 0; b < 6; ++b)
        if (column & (1u << b))
            e += kBitWeight[b];
    return static_cast<uint32_t>(e < 10 ? 10 : e > 233 ? 233 : e);
}

inline uint32_t highFlag(uint8_t symbol) { return g_highSymbolFlag[symbol]; }

// Probability slot of a binary context.
inline uint16_t& binarySlot(Engine& e, const ContextRecord* c, const SymbolRecord* single, uint32_t guess) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    const uint32_t column = (single->symbol == guess ? 1u : 0u) + (contextAt(u, c->shorter)->lastIndex != 0 ? 2u : 0u) +
                            (c->flags & (kFlagHighSymbol | kFlagHighLast)) + kRunColumn[m.runState];
    return k.binaryTable[g_tables.binaryStateRow[single->freq]][column];
}

// Probability slot of the first-symbol decision of a multi-symbol context.
inline uint16_t& topSlot(Engine& e, const ContextRecord* c, const SymbolRecord* first, uint32_t guess) {
    SymbolCoderState& k = e.coder();
    const uint32_t ratio = (64u * first->freq - 31u) / (c->lastIndex + c->totalFreq + 10u);
    const uint32_t column = (first->symbol == guess ? 1u : 0u) + (c->flags & (kFlagSymbolAdded | kFlagHighLast)) +
                            highFlag(first->symbol);
    return k.topTable[g_tables.topRatioRow[ratio]][column];
}

inline void adaptBinary(uint16_t& p, bool hit) {
    p = static_cast<uint16_t>(p - ((p + 31u) >> 7) + (hit ? 64u : 0u));
}
inline void adaptTop(uint16_t& p, bool hit) {
    p = static_cast<uint16_t>(p - ((p + 53u) >> 7) + (hit ? 64u : 0u));
}

inline EscapeEstimator* firstEstimator(Engine& e, const ContextRecord* c, const SymbolRecord* records, uint32_t guess) {
    AllocatorState& u = e.units();
    SymbolCoderState& k = e.coder();
    const uint32_t n = c->lastIndex;
    const uint32_t column = (c->totalFreq > 8 * (n + 1) ? 1u : 0u) +
                            (2 * n < contextAt(u, c->shorter)->lastIndex ? 2u : 0u) +
                            (c->flags & (kFlagHighSymbol | kFlagHighLast | kFlagRescaled)) +
                            (records[1].symbol == guess ? 32u : 0u);
    return &k.firstEscape[g_tables.symbolCountRow[n]][column];
}

inline EscapeEstimator* maskedEstimator(Engine& e, const ContextRecord* c) {
    AllocatorState& u = e.units();
    SymbolCoderState& k = e.coder();
    const uint32_t m = c->lastIndex;
    const uint32_t column = (c->totalFreq > 8 * (m + 1) ? 1u : 0u) +
                            (2 * m < contextAt(u, c->shorter)->lastIndex + k.maskedLastIndex ? 2u : 0u) +
                            (c->flags & (kFlagHighSymbol | kFlagHighLast | kFlagRescaled));
    return &k.maskedEscape[g_tables.symbolCountRow[m]][column];
}

// Escape frequency from an estimator, at least 1.
inline uint32_t takeEscape(EscapeEstimator* e) {
    if (--e->countdown == 0)
        updateEscapePeriod(*e);
    const uint32_t v = e->sum >> e->shift;
    e->sum = static_cast<uint16_t>(e->sum - v);
    return v != 0 ? v : 1;
}

// After a step that escaped: every symbol may be coded again.
inline void clearExclusions(SymbolCoderState& k) { std::memset(k.exclusionMask, 0xFF, sizeof k.exclusionMask); }

inline void raiseRunState(Engine& e) {
    ModelState& m = e.model();
    if (m.runState < 11)
        m.runState++;
}

// The end of a step: move on (fast step or full update), remember the successor, rehash.
inline void finishStep(Engine& e, uint32_t start, uint32_t found, SymbolRecord* record, uint32_t symbol,
                       uint32_t& hash) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    const uint32_t child = record->child;
    if (found == start && m.orderDeficit == 0 && isContextRef(u, child)) {
        m.currentContext = child;
    } else {
        // When the child is the next context, it loads while the update walks the suffixes.
        if (isContextRef(u, child))
            __builtin_prefetch(contextAt(u, child));
        updateModel(e, found, record);
    }
    k.successor[hash] = static_cast<uint8_t>(symbol);
    m.escapeBase = m.orderDeficit;
    hash = ((hash << 5) + symbol) & 0x7FFF;
}

// Rotation after a hit on record i > 0 of the first context: it goes to the
// front, record 0 to place 1, record 1 to place i.
inline SymbolRecord* moveHitToFront(Engine& e, uint32_t context, SymbolRecord* records, uint32_t i) {
    AllocatorState& u = e.units();
    ContextRecord* c = contextAt(u, context);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
    records[i].freq = static_cast<uint8_t>(records[i].freq + 4);
    if (records[i].freq > kMaxFreq)
        return rescale(e, context, records + i);
    const SymbolRecord hit = records[i];
    records[i] = records[1];
    records[1] = records[0];
    records[0] = hit;
    c->flags &= static_cast<uint8_t>(~kFlagSymbolAdded);
    return records;
}

inline SymbolRecord* raiseMasked(Engine& e, uint32_t context, SymbolRecord* record) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    ContextRecord* c = contextAt(u, context);
    record->freq = static_cast<uint8_t>(record->freq + 4);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
    if (record->freq > kMaxFreq)
        record = rescale(e, context, record);
    m.runState = 0;
    return record;
}

inline SymbolRecord* raiseTop(Engine& e, uint32_t context, SymbolRecord* records) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    ContextRecord* c = contextAt(u, context);
    c->flags &= static_cast<uint8_t>(~kFlagSymbolAdded);
    records[0].freq = static_cast<uint8_t>(records[0].freq + 4);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + 4);
    SymbolRecord* r = records;
    if (r->freq > kMaxFreq)
        r = rescale(e, context, r);
    m.runState = kTopHitRunNext[m.runState];
    return r;
}

}  // namespace

void initSymbolCoderTables() {
    if (g_tables.built)
        return;
    initContextTables();
    CoderTables& t = g_tables;
    for (uint32_t s = 0; s < 72; ++s) {
        t.nextBinaryState[s] = static_cast<uint8_t>(s == 0 ? 2 : s < 71 ? s + 1 : 71);
        t.binaryStateRow[s] = rowOf(s, kBinaryStateThresholds);
    }
    for (uint32_t q = 0; q < 64; ++q)
        t.topRatioRow[q] = rowOf(q, kRatioThresholds);
    for (uint32_t n = 0; n < 256; ++n)
        t.symbolCountRow[n] = rowOf(n, kLastIndexThresholds);
    for (int r = 0; r < 12; ++r)
        for (uint32_t j = 0; j < 64; ++j)
            t.binaryStart[r][j] = static_cast<uint16_t>(8192 - 64 * binaryColumnWeight(j) / kBinaryRowDivisor[r]);
    for (int r = 0; r < 15; ++r) {
        const uint32_t ratio = kRatioThresholds[r] + 2u;
        for (int j = 0; j < 16; ++j)
            t.topStart[r][j] = static_cast<uint16_t>((ratio < 58 ? ratio : 58) * 128);
    }
    for (int r = 0; r < 12; ++r) {
        const EscapeEstimator start = {static_cast<uint16_t>(8 * kEstimatorRowCount[r] + 64), 3, 14};
        for (int j = 0; j < 64; ++j)
            t.firstStart[r][j] = start;
        for (int j = 0; j < 32; ++j)
            t.maskedStart[r][j] = start;
    }
    t.built = true;
}

void resetSymbolCoder(SymbolCoderState& k) {
    initSymbolCoderTables();
    std::memcpy(k.binaryTable, g_tables.binaryStart, sizeof k.binaryTable);
    std::memcpy(k.topTable, g_tables.topStart, sizeof k.topTable);
    std::memcpy(k.firstEscape, g_tables.firstStart, sizeof k.firstEscape);
    std::memcpy(k.maskedEscape, g_tables.maskedStart, sizeof k.maskedEscape);
    std::memset(k.successor, 0, sizeof k.successor);
    k.recentHash = 0;
    k.maskedLastIndex = 0;
    restartSymbolRound(k);
}

void restartSymbolRound(SymbolCoderState& k) {
    clearExclusions(k);
    k.symbolCountdown = kSymbolsPerRound;
}

void updateEscapePeriod(EscapeEstimator& e) {
    if (e.sum <= 4096) {
        if (e.shift < 8) {
            e.sum = static_cast<uint16_t>(2 * e.sum + 32);
            e.countdown = static_cast<uint8_t>(3u << e.shift);
            e.shift++;
        } else {
            e.sum = static_cast<uint16_t>(e.sum + 32);  // countdown stays 0: next update 256 uses later
        }
        return;
    }
    if (e.sum >= 8192) {
        if (e.shift > 5) {
            e.sum >>= 1;
            e.shift--;
        } else if (e.sum > 0x8000) {
            e.sum = 0x8000;
        }
    }
    e.countdown = static_cast<uint8_t>(1u << e.shift);
}

namespace {

#define NIMBOLT_HOT inline __attribute__((always_inline))

// Every symbol of records 0..last is excluded for the rest of the step.
NIMBOLT_HOT void excludeAll(uint8_t* mask, const SymbolRecord* records, uint32_t last) {
    uint32_t j = 0;
    // Four stores per round: the long arrays of binary data dominate.
    for (; j + 3 <= last; j += 4) {
        mask[records[j].symbol] = 0;
        mask[records[j + 1].symbol] = 0;
        mask[records[j + 2].symbol] = 0;
        mask[records[j + 3].symbol] = 0;
    }
    for (; j <= last; ++j)
        mask[records[j].symbol] = 0;
}

// Each helper codes the byte in one context and returns its record, or null
// after an escape (then `escape` holds the escape frequency just coded).

NIMBOLT_HOT SymbolRecord* encodeInBinary(Engine& e, RangeCoder& rc, ContextRecord* c, int x, uint32_t guess) {
    SymbolCoderState& k = e.coder();
    SymbolRecord* single = singleOf(c);
    uint16_t& p = binarySlot(e, c, single, guess);
    const bool hit = single->symbol == x;
    encodeBinary(rc, p, hit);
    adaptBinary(p, hit);
    if (hit) {
        raiseRunState(e);
        single->freq = g_tables.nextBinaryState[single->freq];
        return single;
    }
    k.maskedLastIndex = 0;
    k.exclusionMask[single->symbol] = 0;
    return nullptr;
}

NIMBOLT_HOT SymbolRecord* encodeInFirst(Engine& e, RangeCoder& rc, uint32_t context, int x, uint32_t guess,
                                        uint32_t& escape) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    ContextRecord* c = contextAt(u, context);
    SymbolRecord* records = symbolsOf(u, c);
    uint16_t& p = topSlot(e, c, records, guess);
    const bool hit = records[0].symbol == x;
    encodeBinary(rc, p, hit);
    adaptTop(p, hit);
    if (hit)
        return raiseTop(e, context, records);
    normalizeEncoder(rc);
    const uint32_t n = c->lastIndex;
    EscapeEstimator* estimator = nullptr;
    escape = 1;
    if (n != 255) {
        estimator = firstEstimator(e, c, records, guess);
        escape = takeEscape(estimator);
    }
    const uint32_t total = c->totalFreq - records[0].freq + escape;
    uint32_t lo = 0;
    uint32_t i = 1;
    for (; i <= n; ++i) {
        if (records[i].symbol == x)
            break;
        lo += records[i].freq;
    }
    if (i <= n) {
        encodeInterval(rc, lo, lo + records[i].freq, total);
        SymbolRecord* found = moveHitToFront(e, context, records, i);
        m.runState = kOtherHitRunNext[m.runState];
        return found;
    }
    // Exclusions are written only after an escape: a step that ends in its
    // first context leaves the mask as it found it.
    excludeAll(k.exclusionMask, records, n);
    if (estimator != nullptr)
        estimator->sum = static_cast<uint16_t>(estimator->sum + total);
    k.maskedLastIndex = n;
    encodeInterval(rc, lo, total, total);
    return nullptr;
}

// A context reached after an escape; the symbols already ruled out count
// nothing: their frequency is ANDed with a 0 mask byte instead of skipped with
// a jump, which would be mispredicted on every irregular exclusion.
NIMBOLT_HOT SymbolRecord* encodeInMasked(Engine& e, RangeCoder& rc, uint32_t context, int x, uint32_t& escape) {
    AllocatorState& u = e.units();
    SymbolCoderState& k = e.coder();
    ContextRecord* c = contextAt(u, context);
    const uint32_t m = c->lastIndex;
    EscapeEstimator* estimator = nullptr;
    uint32_t esc = 1;
    if (m != 255) {
        estimator = maskedEstimator(e, c);
        esc = takeEscape(estimator);
    }
    uint8_t* const mask = k.exclusionMask;
    const SymbolRecord* records = symbolsOf(u, c);
    uint32_t lo = 0;
    uint32_t i = 0;
    if (m + 1 >= kMaskedScanMin && vectorScansAvailable()) {
        // Every masked sum at once (x is -1 at the end of the stream and then
        // matches no record, as in the loop below).
        uint8_t keepBits[32];
        buildKeepBits(mask, keepBits);
        uint32_t all;
        i = maskedFind(records, m + 1, x, keepBits, lo, all);
        if (i <= m) {
            // The found record counts whole even if excluded, like the loop's.
            const uint32_t f = records[i].freq;
            const uint32_t total = esc + lo + f + (all - lo - (f & mask[x]));
            encodeInterval(rc, lo, lo + f, total);
            return raiseMasked(e, context, symbolsOf(u, c) + i);
        }
    } else {
        // The byte itself is never excluded (it would have been found where it was seen).
        for (; i <= m; ++i) {
            const uint8_t s = records[i].symbol;
            if (s == x)
                break;
            lo += records[i].freq & mask[s];
        }
        if (i <= m) {
            uint32_t total = esc + lo + records[i].freq;
            for (uint32_t j = i + 1; j <= m; ++j)
                total += records[j].freq & mask[records[j].symbol];
            encodeInterval(rc, lo, lo + records[i].freq, total);
            return raiseMasked(e, context, symbolsOf(u, c) + i);
        }
    }
    excludeAll(mask, records, m);
    const uint32_t total = lo + esc;
    if (estimator != nullptr)
        estimator->sum = static_cast<uint16_t>(estimator->sum + total);
    k.maskedLastIndex = m;
    encodeInterval(rc, lo, total, total);
    escape = esc;
    return nullptr;
}

NIMBOLT_HOT SymbolRecord* decodeInBinary(Engine& e, RangeCoder& rc, ContextRecord* c, uint32_t guess) {
    SymbolCoderState& k = e.coder();
    SymbolRecord* single = singleOf(c);
    uint16_t& p = binarySlot(e, c, single, guess);
    const bool hit = decodeBinary(rc, p);
    adaptBinary(p, hit);
    if (hit) {
        raiseRunState(e);
        single->freq = g_tables.nextBinaryState[single->freq];
        return single;
    }
    k.maskedLastIndex = 0;
    k.exclusionMask[single->symbol] = 0;
    return nullptr;
}

NIMBOLT_HOT SymbolRecord* decodeInFirst(Engine& e, RangeCoder& rc, uint32_t context, uint32_t guess, uint32_t& escape) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    ContextRecord* c = contextAt(u, context);
    SymbolRecord* records = symbolsOf(u, c);
    uint16_t& p = topSlot(e, c, records, guess);
    const bool hit = decodeBinary(rc, p);
    adaptTop(p, hit);
    if (hit)
        return raiseTop(e, context, records);
    normalizeDecoder(rc);
    const uint32_t n = c->lastIndex;
    EscapeEstimator* estimator = nullptr;
    escape = 1;
    if (n != 255) {
        estimator = firstEstimator(e, c, records, guess);
        escape = takeEscape(estimator);
    }
    const uint32_t total = c->totalFreq - records[0].freq + escape;
    const uint32_t target = decodeTarget(rc, total);
    uint32_t hi = 0;
    uint32_t i = 1;
    for (; i <= n; ++i) {
        hi += records[i].freq;
        if (hi > target)
            break;
    }
    if (i <= n) {
        consumeInterval(rc, hi - records[i].freq, hi);
        SymbolRecord* found = moveHitToFront(e, context, records, i);
        m.runState = kOtherHitRunNext[m.runState];
        return found;
    }
    // No record reaches the target: the escape (also what a damaged body gives).
    excludeAll(k.exclusionMask, records, n);
    if (estimator != nullptr)
        estimator->sum = static_cast<uint16_t>(estimator->sum + total);
    k.maskedLastIndex = n;
    consumeInterval(rc, hi, total);
    return nullptr;
}

// The first of the running sums that exceeds `target` (the last one does).
inline uint32_t firstSumAbove(const uint16_t* sums, uint32_t target) {
    uint32_t j = 0;
    while (sums[j] <= target)
        ++j;
    return j;
}

// The escape out of a masked context on decoding: its interval is taken, the
// estimator learns the total, and every symbol of the context joins the
// exclusions for the shorter ones.
inline SymbolRecord* escapeMasked(RangeCoder& rc, SymbolCoderState& k, EscapeEstimator* estimator,
                                  const SymbolRecord* records, uint32_t m, uint32_t sum, uint32_t esc,
                                  uint32_t& escape) {
    consumeInterval(rc, sum, sum + esc);
    if (estimator != nullptr)
        estimator->sum = static_cast<uint16_t>(estimator->sum + sum + esc);
    excludeAll(k.exclusionMask, records, m);
    k.maskedLastIndex = m;
    escape = esc;
    return nullptr;
}

NIMBOLT_HOT SymbolRecord* decodeInMasked(Engine& e, RangeCoder& rc, uint32_t context, uint32_t& escape) {
    AllocatorState& u = e.units();
    SymbolCoderState& k = e.coder();
    ContextRecord* c = contextAt(u, context);
    const uint32_t m = c->lastIndex;
    EscapeEstimator* estimator = nullptr;
    uint32_t esc = 1;
    if (m != 255) {
        estimator = maskedEstimator(e, c);
        esc = takeEscape(estimator);
    }
    uint8_t* const mask = k.exclusionMask;
    const SymbolRecord* records = symbolsOf(u, c);
    // One pass over the records: the running sums of those not excluded (see
    // encodeInMasked); an excluded record repeats the sum before it, so it is
    // never the first to exceed the target.
    if (m + 1 >= kMaskedScanMin && vectorScansAvailable()) {
        // The sums of blocks of 16 records; the record is then found among
        // the running sums of its block, from the sum in front of it.
        uint8_t keepBits[32];
        buildKeepBits(mask, keepBits);
        uint16_t blockSums[16];
        const uint32_t sum = maskedBlockSums(records, m + 1, keepBits, blockSums);
        const uint32_t target = decodeTarget(rc, sum + esc);
        if (target < sum) {
            const uint32_t b = firstSumAbove(blockSums, target);
            uint32_t hi;
            const uint32_t j =
                maskedTargetInBlock(records, m + 1, b, keepBits, b == 0 ? 0 : blockSums[b - 1], target, hi);
            consumeInterval(rc, hi - records[j].freq, hi);
            return raiseMasked(e, context, symbolsOf(u, c) + j);
        }
        return escapeMasked(rc, k, estimator, records, m, sum, esc, escape);
    }
    uint16_t sums[256];
    uint32_t sum = 0;
    for (uint32_t i = 0; i <= m; ++i) {
        sum += records[i].freq & mask[records[i].symbol];
        sums[i] = static_cast<uint16_t>(sum);
    }
    const uint32_t target = decodeTarget(rc, sum + esc);
    if (target < sum) {
        const uint32_t j = firstSumAbove(sums, target);
        const uint32_t hi = sums[j];
        consumeInterval(rc, hi - records[j].freq, hi);
        return raiseMasked(e, context, symbolsOf(u, c) + j);
    }
    return escapeMasked(rc, k, estimator, records, m, sum, esc, escape);
}



// Requests the unit `index` names. In a binary context the symbol-array field
// holds the child of its one record, which may be a text position beyond model
// memory: the address is formed as an integer, and a prefetch never faults.
NIMBOLT_HOT void prefetchUnit(Engine& e, uint32_t index) {
    AllocatorState& u = e.units();
    const uintptr_t base = reinterpret_cast<uintptr_t>(u.unitBase);
    __builtin_prefetch(reinterpret_cast<const void*>(base + static_cast<uintptr_t>(index) * kUnitBytes));
}

// The records a step reads after its first context, requested before the
// step's first branch: the symbol array, the suffix context and its symbol
// array (read again by the update when the byte is not found at once). Each
// address comes from a load that may have missed the cache; without these
// requests the loads behind the branches start only once it is resolved.
NIMBOLT_HOT void prefetchStepRecords(Engine& e, const ContextRecord* c) {
    AllocatorState& u = e.units();
    prefetchUnit(e, c->symbols);
    if (c->shorter != 0)
        prefetchUnit(e, contextAt(u, c->shorter)->symbols);
}

inline void saveLoopState(Engine& e, const RangeCoder& rc, uint32_t countdown, uint32_t hash) {
    SymbolCoderState& k = e.coder();
    e.rangeCoder() = rc;
    k.symbolCountdown = countdown;
    k.recentHash = hash;
}

}  // namespace

void encodeSymbols(Engine& e, StreamBuffer* buffer) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    RangeCoder rc = e.rangeCoder();
    uint32_t countdown = k.symbolCountdown;
    uint32_t hash = k.recentHash;
    for (;;) {
        // -1 once the buffer is exhausted: it matches no symbol, so the end of
        // the stream is coded as escapes all the way out of the root.
        const int x = buffer->getByte();
        const uint32_t start = m.currentContext;
#if defined(NIMBOLT_PREFETCH_RECORD) || defined(NIMBOLT_PREFETCH_CEILING)
        traceStepStart();
#endif
        uint32_t context = start;
        ContextRecord* c = contextAt(u, context);
        const uint32_t guess = k.successor[hash];
        uint32_t escape = 0;
        prefetchStepRecords(e, c);
        SymbolRecord* found = c->lastIndex == 0 ? encodeInBinary(e, rc, c, x, guess)
                                                : encodeInFirst(e, rc, context, x, guess, escape);
        while (found == nullptr) {
            normalizeEncoder(rc);
            if (c->shorter == 0) {
                saveLoopState(e, rc, countdown, hash);
                return;
            }
            m.escapeHistory[m.orderDeficit] = static_cast<uint16_t>(escape);
            m.orderDeficit++;
            context = c->shorter;
            c = contextAt(u, context);
            if (c->lastIndex != k.maskedLastIndex)
                found = encodeInMasked(e, rc, context, x, escape);
        }
        if (context != start)
            clearExclusions(k);
        finishStep(e, start, context, found, static_cast<uint32_t>(x), hash);
        normalizeEncoder(rc);
        if (--countdown == 0) {
            saveLoopState(e, rc, 0, hash);
            return;
        }
    }
}

void decodeSymbols(Engine& e, StreamBuffer* buffer) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolCoderState& k = e.coder();
    RangeCoder rc = e.rangeCoder();
    uint32_t countdown = k.symbolCountdown;
    uint32_t hash = k.recentHash;
    for (;;) {
        const uint32_t start = m.currentContext;
#if defined(NIMBOLT_PREFETCH_RECORD) || defined(NIMBOLT_PREFETCH_CEILING)
        traceStepStart();
#endif
        uint32_t context = start;
        ContextRecord* c = contextAt(u, context);
        const uint32_t guess = k.successor[hash];
        uint32_t escape = 0;
        prefetchStepRecords(e, c);
        SymbolRecord* found = c->lastIndex == 0 ? decodeInBinary(e, rc, c, guess)
                                                : decodeInFirst(e, rc, context, guess, escape);
        while (found == nullptr) {
            normalizeDecoder(rc);
            if (c->shorter == 0) {  // the escape out of the root ends the stream
                saveLoopState(e, rc, countdown, hash);
                return;
            }
            m.escapeHistory[m.orderDeficit] = static_cast<uint16_t>(escape);
            m.orderDeficit++;
            context = c->shorter;
            c = contextAt(u, context);
            if (c->lastIndex != k.maskedLastIndex)
                found = decodeInMasked(e, rc, context, escape);
        }
        // The model reads the text through positions: the byte goes in first.
        const uint32_t symbol = found->symbol;
        buffer->putByte(static_cast<int>(symbol));
        if (context != start)
            clearExclusions(k);
        finishStep(e, start, context, found, symbol, hash);
        normalizeDecoder(rc);
        if (--countdown == 0) {
            saveLoopState(e, rc, 0, hash);
            return;
        }
    }
}
