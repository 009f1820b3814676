// Context model: startModel, the update after each symbol, creation of contexts from text positions, and rescaling.
#include "engine/context_model.h"

#include <cstring>

#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/symbol_coder.h"

uint8_t g_highSymbolFlag[256];

namespace {

// Increments of a symbol found in a shorter context while updating.
constexpr uint32_t kBinaryStateLimit = 35;  // binary states are raised below this

// The text position just after the symbol coded last.
inline uint32_t textPositionAfterSymbol(Engine& e) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    const StreamBuffer* buffer = m.buffer;
    return u.unitCount + static_cast<uint32_t>(buffer->cursor - buffer->storage);
}

inline uint8_t textByteAt(Engine& e, uint32_t position) {
    return e.model().buffer->storage[position - e.units().unitCount];
}

inline SymbolRecord* rescaleBelowOrder(Engine& e, uint32_t context, SymbolRecord* record, int32_t deficit) {
    ModelState& m = e.model();
    const int32_t saved = m.orderDeficit;
    m.orderDeficit = deficit;
    SymbolRecord* result = rescale(e, context, record);
    m.orderDeficit = saved;
    return result;
}

// Finds `symbol` in a shorter context and raises it by `increment` (a
// binary state by one, below the limit).
__attribute__((always_inline)) inline SymbolRecord* raiseInShorter(Engine& e, uint32_t context, uint8_t symbol, uint32_t increment, int32_t deficit) {
    AllocatorState& u = e.units();
    ContextRecord* c = contextAt(u, context);
    if (c->lastIndex == 0) {
        SymbolRecord* single = singleOf(c);
        if (single->freq < kBinaryStateLimit)
            single->freq++;
        return single;
    }
    SymbolRecord* p = findSymbol(u, c, symbol);
    p->freq = static_cast<uint8_t>(p->freq + increment);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + increment);
    if (p->freq > kMaxFreq)
        p = rescaleBelowOrder(e, context, p, deficit);
    return p;
}

// Frequency of a symbol added to an escaped context: the found symbol's
// share f0 of the found context weighed against this context's escape weight o.
inline uint32_t addedSymbolFreq(uint32_t f0, uint32_t o, uint32_t foundTotalWord) {
    const uint32_t a = f0 * o;
    const uint32_t b = (foundTotalWord - f0) + o;
    if (6 * b < a)
        return 3 * a / (4 * b) + 3;
    return (a + b / 2) / b + 1;
}

// Binary state of a new context from the frequency of its symbol in its parent.
inline uint8_t stateFromParent(Engine& e, ContextRecord* parent, uint8_t symbol) {
    AllocatorState& u = e.units();
    if (parent->lastIndex == 0)
        return singleOf(parent)->freq;
    const uint32_t f = findSymbol(u, parent, symbol)->freq;
    const uint32_t t = parent->totalFreq - f + 8;
    if (t < 2 * f - 2)
        return static_cast<uint8_t>((f - 1) / t + 2);
    return t < 8 * f - 8 ? 1 : 0;
}

// Arrays at least this long are sorted by counting instead of by insertion.
constexpr uint32_t kCountingSortMin = 24;

// Stable sort of `count` records by descending frequency: a record moves in
// front of every record with a smaller frequency and stays behind those with
// an equal one. Long arrays (the short contexts of binary data, whose order
// follows recency more than frequency) are sorted by counting the frequencies
// (all below 256), the others by insertion.
void sortByFreqDescending(SymbolRecord* records, uint32_t count) {
    if (count < kCountingSortMin) {
        for (uint32_t i = 1; i < count; ++i) {
            const SymbolRecord r = records[i];
            uint32_t j = i;
            while (j > 0 && records[j - 1].freq < r.freq) {
                records[j] = records[j - 1];
                --j;
            }
            records[j] = r;
        }
        return;
    }
    // An array already in order stays as it is (the sort is stable); the check
    // stops at the first record out of order.
    uint32_t ordered = 1;
    while (ordered < count && records[ordered - 1].freq >= records[ordered].freq)
        ++ordered;
    if (ordered == count)
        return;
    uint16_t place[256] = {};
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t f = records[i].freq;
        place[f]++;
        highest = f > highest ? f : highest;
    }
    // place[f]: where the first record of frequency f goes, behind every higher
    // one. Frequencies above the highest have no records and are left out (a
    // rescaled array has none above 128).
    uint32_t next = 0;
    for (int f = static_cast<int>(highest); f >= 0; --f) {
        const uint32_t n = place[f];
        place[f] = static_cast<uint16_t>(next);
        next += n;
    }
    SymbolRecord sorted[256];
    for (uint32_t i = 0; i < count; ++i)
        sorted[place[records[i].freq]++] = records[i];
    std::memcpy(records, sorted, count * sizeof(SymbolRecord));
}

}  // namespace

void initContextTables() {
    for (int s = 0; s < 256; ++s)
        g_highSymbolFlag[s] = s >= 64 ? kFlagHighSymbol : 0;
}

void startModel(Engine& e, StreamBuffer* buffer, int32_t modelOrder) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    int32_t order = buffer->maxOrder < modelOrder ? buffer->maxOrder : modelOrder;
    // Orders outside 1..128 never come from this system; keep the tables in bounds.
    if (order < 1)
        order = 1;
    if (order > kMaxModelOrder)
        order = kMaxModelOrder;
    m.streamOrder = order;
    m.orderDeficit = order;
    m.escapeBase = order;
    m.buffer = buffer;
    m.exhausted = 0;
    m.pruneCount = 0;
    m.runState = 0;
    for (uint16_t& history : m.escapeHistory)
        history = 0;

    resetUnits(u, e.arenaBase(), e.arenaBytes());
    const uint32_t root = u.unitCount;
    ContextRecord* c = contextAt(u, root);
    c->lastIndex = 255;
    c->flags = 0;
    c->totalFreq = 256;
    c->shorter = 0;
    c->symbols = allocBlock(u, g_classOfUnits[127]);
    SymbolRecord* records = symbolsOf(u, c);
    for (int s = 0; s < 256; ++s) {
        records[s].symbol = static_cast<uint8_t>(s);
        records[s].freq = 1;
        records[s].child = 0;
    }
    m.root = root;
    m.currentContext = root;
    resetSymbolCoder(e.coder());
}

uint32_t createChildren(Engine& e, bool atStreamOrder, SymbolRecord* suffixRecord, uint32_t found,
                        SymbolRecord* record) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolRecord* pending[kMaxModelOrder + 2];
    int count = 0;
    const uint32_t up = record->child;
    const uint8_t s = record->symbol;
    const int32_t deficit = m.orderDeficit + 1;
    const uint32_t runIncrement = m.runState < 2 ? 2 : 1;
    uint32_t parent = 0;
    ContextRecord* f = contextAt(u, found);
    if (!atStreamOrder) {
        pending[count++] = record;
        if (f->shorter == 0)
            parent = found;
    }
    if (parent == 0) {
        uint32_t c = f->shorter;
        SymbolRecord* p = suffixRecord != nullptr ? suffixRecord : raiseInShorter(e, c, s, runIncrement, deficit);
        for (;;) {
            if (p->child != up) {
                parent = p->child;
                break;
            }
            if (count < kMaxModelOrder + 1)
                pending[count++] = p;
            const uint32_t shorter = contextAt(u, c)->shorter;
            if (shorter == 0) {
                parent = c;
                break;
            }
            c = shorter;
            p = raiseInShorter(e, c, s, runIncrement, deficit);
        }
    }
    if (count == 0)
        return parent;

    const uint8_t s2 = textByteAt(e, up);
    const uint8_t flags = static_cast<uint8_t>(g_highSymbolFlag[s] * 2 | g_highSymbolFlag[s2]);
    const uint8_t state = stateFromParent(e, contextAt(u, parent), s2);
    while (count > 0) {
        const uint32_t x = allocContextUnit(u);
        if (x == 0)
            return 0;
        ContextRecord* xc = contextAt(u, x);
        xc->lastIndex = 0;
        xc->flags = flags;
        SymbolRecord* single = singleOf(xc);
        single->symbol = s2;
        single->freq = state;
        single->child = up + 1;
        xc->shorter = parent;
        pending[--count]->child = x;
        parent = x;
    }
    return parent;
}

namespace {

// The found symbol had no continuation yet (child 0): it and every shorter
// context's record of it without one now point at the text after it; the next
// context is the first existing continuation below, or the root. 0 when
// memory ran out while creating that continuation.
uint32_t nextAfterFirstOccurrence(Engine& e, uint32_t found, SymbolRecord* record, SymbolRecord* p, uint32_t suffix,
                                  uint32_t position) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    record->child = position;
    int32_t d = m.orderDeficit + 1;
    uint32_t last = found;
    for (;;) {
        if (p == nullptr) {
            suffix = contextAt(u, last)->shorter;
            if (suffix == 0) {
                m.orderDeficit = d;
                return last;
            }
            p = raiseInShorter(e, suffix, record->symbol, 2, d + 1);
        }
        if (p->child == 0) {
            p->child = position;
            ++d;
            last = suffix;
            p = nullptr;
            continue;
        }
        m.orderDeficit = d;
        if (isTextPosition(u, p->child)) {
            const uint32_t created = createChildren(e, false, nullptr, suffix, p);
            p->child = created;
            if (created == 0)
                return 0;
        }
        if (d == 1 && found == m.currentContext)
            record->child = p->child;
        return p->child;
    }
}

// Makes room for one more symbol in an escaped context: a binary context gets
// a two-record array with its state turned into a frequency (weight o = 26), a
// full array grows (weight from its total and `escapeFreq`). Returns the
// records with record 0 free for the new symbol, or null when memory ran out.
SymbolRecord* makeRoomForSymbol(Engine& e, ContextRecord* c, uint32_t escapeFreq, uint32_t& o) {
    AllocatorState& u = e.units();
    if (c->lastIndex == 0) {
        const uint32_t block = allocBlock(u, 0);
        if (block == 0)
            return nullptr;
        SymbolRecord* records = reinterpret_cast<SymbolRecord*>(unitAt(u, block));
        records[1] = *singleOf(c);
        const uint32_t state = records[1].freq;
        const uint32_t freq = state < 3 ? 3 * state + 2 : (4 * state < 51 ? 4 * state : 51);
        records[1].freq = static_cast<uint8_t>(freq);
        c->symbols = block;
        c->totalFreq = static_cast<uint16_t>(freq);
        o = 26;
        return records;
    }
    const uint32_t n = c->lastIndex + 1u;
    if ((n & 1) == 0) {
        const uint32_t grown = growBlock(u, c->symbols, n / 2);
        if (grown == 0)
            return nullptr;
        c->symbols = grown;
    }
    SymbolRecord* records = symbolsOf(u, c);
    records[n] = records[1];
    records[1] = records[0];
    o = (c->totalFreq > 22 ? c->totalFreq : 22u) + escapeFreq;
    return records;
}

}  // namespace

void updateModel(Engine& e, uint32_t found, SymbolRecord* record) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    ContextRecord* f = contextAt(u, found);
    const uint8_t s = record->symbol;
    const uint32_t f0 = record->freq;
    const uint32_t c0 = record->child;
    const uint32_t start = m.currentContext;
    SymbolRecord* p = nullptr;
    uint32_t suffix = 0;
    // A text position is read when its contexts are created, after the walk
    // along the suffix chain; start loading the byte now so that the two overlap.
    if (isTextPosition(u, c0))
        __builtin_prefetch(m.buffer->storage + (c0 - u.unitCount));

    // 1. The found symbol also gains in the next shorter context.
    if (m.runState < 6 && f->shorter != 0) {
        suffix = f->shorter;
        p = raiseInShorter(e, suffix, s, m.runState == 0 ? 3 : 2, m.orderDeficit + 1);
    }

    // 2. At the stream order: the window slides to a context of the same order.
    if (m.orderDeficit == 0 && c0 != 0) {
        const uint32_t next = createChildren(e, true, p, found, record);
        record->child = next;
        if (next == 0) {
            recoverMemory(e, start);
            return;
        }
        m.currentContext = next;
        return;
    }

    // 3. Find the next context.
    uint32_t position = textPositionAfterSymbol(e);
    uint32_t next;
    if (c0 == 0) {
        next = nextAfterFirstOccurrence(e, found, record, p, suffix, position);
        if (next == 0) {
            recoverMemory(e, start);
            return;
        }
    } else if (isContextRef(u, c0)) {
        next = c0;
    } else {
        next = createChildren(e, false, p, found, record);
        if (next == 0) {
            recoverMemory(e, start);
            return;
        }
    }

    // 4. One order longer; at the stream order new symbols lead to the new context.
    if (--m.orderDeficit == 0)
        position = next;

    // 5. Add the symbol to every context that escaped.
    const uint32_t foundTotalWord = f->totalFreq;
    uint32_t k = 0;
    for (uint32_t ci = start; ci != found; ci = contextAt(u, ci)->shorter, ++k) {
        ContextRecord* c = contextAt(u, ci);
        uint32_t o;
        SymbolRecord* records = makeRoomForSymbol(e, c, m.escapeHistory[m.escapeBase + k], o);
        if (records == nullptr) {
            recoverMemory(e, ci);
            return;
        }
        const uint32_t q = addedSymbolFreq(f0, o, foundTotalWord);
        records[0].symbol = s;
        records[0].freq = static_cast<uint8_t>(q);
        records[0].child = position;
        c->totalFreq = static_cast<uint16_t>(c->totalFreq + q);
        c->flags = static_cast<uint8_t>(c->flags | g_highSymbolFlag[s] | kFlagSymbolAdded);
        c->lastIndex++;
    }
    m.currentContext = next;
}

SymbolRecord* rescale(Engine& e, uint32_t context, SymbolRecord* record) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    ContextRecord* c = contextAt(u, context);
    SymbolRecord* records = symbolsOf(u, c);
    const SymbolRecord moved = *record;
    for (SymbolRecord* r = record; r != records; --r)
        r[0] = r[-1];
    records[0] = moved;

    const uint32_t totalOld = c->totalFreq;
    const uint32_t freqOld = records[0].freq;
    uint8_t flags = static_cast<uint8_t>((c->flags & kFlagHighLast) + g_highSymbolFlag[records[0].symbol]);
    records[0].freq = static_cast<uint8_t>((freqOld + 1) >> 1);
    uint32_t total = records[0].freq;
    // Below the stream order one is added before halving, so no symbol is lost.
    const uint32_t roundUp = m.orderDeficit != 0 ? 1 : 0;
    const uint32_t last = c->lastIndex;
    uint32_t zeros = 0;
    for (uint32_t i = 1; i <= last; ++i) {
        const uint8_t freq = static_cast<uint8_t>((records[i].freq + roundUp) >> 1);
        records[i].freq = freq;
        total += freq;
        if (freq != 0)
            flags |= g_highSymbolFlag[records[i].symbol];
        else
            ++zeros;
    }
    sortByFreqDescending(records, last + 1);
    c->flags = flags;
    c->totalFreq = static_cast<uint16_t>(total);
    if (zeros != 0) {
        const uint32_t oldUnits = (last + 2) >> 1;
        const int oldClass = g_classOfUnits[oldUnits - 1];
        const uint32_t kept = last - zeros;
        c->lastIndex = static_cast<uint8_t>(kept);
        if (kept == 0) {
            SymbolRecord only = records[0];
            only.freq = 15;
            releaseBlock(u, c->symbols, oldClass);
            *singleOf(c) = only;
            return singleOf(c);
        }
        c->symbols = shrinkBlock(u, c->symbols, oldClass, (kept + 2) >> 1);
        records = symbolsOf(u, c);
    }
    c->flags |= kFlagRescaled;

    uint32_t add = 2;
    if (m.orderDeficit != 0 && totalOld != freqOld) {
        const uint32_t freqNew = records[0].freq;
        add = (freqOld * total - totalOld * freqNew + totalOld - freqOld - 1) / (totalOld - freqOld) + 2;
        if (add > 30)
            add = 30;
    }
    records[0].freq = static_cast<uint8_t>(records[0].freq + add);
    c->totalFreq = static_cast<uint16_t>(c->totalFreq + add);
    return records;
}
