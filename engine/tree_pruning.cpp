// Memory exhaustion: undo of the half-finished update, and the pruning walk that cuts the context tree down.
#include "engine/context_model.h"

#include <cstring>

#include "engine/engine.h"

namespace {

// Binary contexts whose child was removed stay only above this depth.
constexpr uint32_t kBinaryKeepDepth = 9;

inline void removeContext(Engine& e, uint32_t context) { releaseBlock(e.units(), context, 0); }

// Contexts from `start` down to `failed` (excluded) were binary contexts holding
// the failed context's symbol and had just received the new symbol: make
// each binary again with its old symbol.
void undoBinaryExtensions(Engine& e, uint32_t start, uint32_t failed) {
    AllocatorState& u = e.units();
    const uint8_t oldSymbol = singleOf(contextAt(u, failed))->symbol;
    for (uint32_t ci = start; ci != failed; ci = contextAt(u, ci)->shorter) {
        ContextRecord* c = contextAt(u, ci);
        const SymbolRecord* records = symbolsOf(u, c);
        SymbolRecord kept = records[0].symbol != oldSymbol ? records[1] : records[0];
        kept.freq = static_cast<uint8_t>(kept.freq >> 2);
        c->flags = static_cast<uint8_t>((c->flags & kFlagHighLast) + g_highSymbolFlag[kept.symbol]);
        const uint32_t block = c->symbols;
        *singleOf(c) = kept;
        c->lastIndex = 0;
        releaseBlock(u, block, 0);
    }
}

// A multi-symbol context reduced to one kept record turns binary.
void turnBinary(Engine& e, ContextRecord* c, int oldClass) {
    AllocatorState& u = e.units();
    const SymbolRecord* records = symbolsOf(u, c);
    const int32_t f = records[0].freq;
    const int32_t t = static_cast<int32_t>(c->totalFreq) - f + 12;
    uint8_t state = 0;
    if (t < 2 * f - 2)
        state = static_cast<uint8_t>((f - 1) / t + 2);
    else if (t < 4 * f - 4)
        state = 1;
    const SymbolRecord single = {records[0].symbol, state, records[0].child};
    c->flags = static_cast<uint8_t>(g_highSymbolFlag[single.symbol] + (c->flags & kFlagHighLast));
    const uint32_t block = c->symbols;
    releaseBlock(u, block, oldClass);
    *singleOf(c) = single;
}

// k >= 2 kept records: a smaller block, and halved frequencies when the total is large.
void keepRecords(Engine& e, ContextRecord* c, int oldClass, uint32_t kept) {
    AllocatorState& u = e.units();
    c->symbols = shrinkBlock(u, c->symbols, oldClass, (kept + 1) >> 1);
    SymbolRecord* records = symbolsOf(u, c);
    const uint32_t halve = c->totalFreq > 19 * (kept - 1) ? 1 : 0;
    uint8_t flags = static_cast<uint8_t>(g_highSymbolFlag[records[0].symbol] + (c->flags & (halve ? 0x1A : 0x0A)));
    records[0].freq = static_cast<uint8_t>((records[0].freq + halve) >> halve);
    uint32_t total = records[0].freq;
    for (uint32_t i = 1; i < kept; ++i) {
        flags |= g_highSymbolFlag[records[i].symbol];
        records[i].freq = static_cast<uint8_t>((records[i].freq + halve) >> halve);
        total += records[i].freq;
    }
    c->flags = flags;
    c->totalFreq = static_cast<uint16_t>(total);
}

// The root keeps all its records; its array moves into a free block of its
// class when a free run follows it, so that the run can grow.
void relocateBeforeFreeRun(Engine& e, ContextRecord* c, int cls, uint32_t usedUnits) {
    AllocatorState& u = e.units();
    const uint32_t block = c->symbols;
    const uint32_t units = g_unitsOfClass[cls];
    const uint32_t head = headOfClass(cls);
    if (!unitIsFree(u, block + units) || listIsEmpty(u, head))
        return;
    const uint32_t moved = takeFirst(u, head);
    std::memcpy(unitAt(u, moved), unitAt(u, block), static_cast<size_t>(usedUnits) * kUnitBytes);
    c->symbols = moved;
    freeBlock(u, block, units);
}

uint32_t pruneBinary(Engine& e, uint32_t context, uint32_t depth) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    SymbolRecord* single = singleOf(contextAt(u, context));
    const uint32_t child = single->child;
    if (isContextRef(u, child)) {
        if (depth < static_cast<uint32_t>(m.streamOrder)) {
            const uint32_t kept = pruneTree(e, child, depth + 1);
            single->child = kept;
            if (kept != 0)
                return context;
        } else {
            single->child = 0;
        }
        if (depth < kBinaryKeepDepth)
            return context;
    }
    removeContext(e, context);
    return 0;
}

}  // namespace

void recoverMemory(Engine& e, uint32_t context) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    const uint32_t start = m.currentContext;
    if (contextAt(u, start)->lastIndex == 1 && contextAt(u, context)->lastIndex == 0 && start != context)
        undoBinaryExtensions(e, start, context);
    uint32_t root = start;
    while (contextAt(u, root)->shorter != 0)
        root = contextAt(u, root)->shorter;
    m.currentContext = root;
    m.orderDeficit = m.streamOrder;
    m.escapeBase = m.streamOrder;
    pruneTree(e, root, 0);
    m.exhausted = 1;
    m.pruneCount++;
    u.gluePasses = 0;
    u.glueCountdown = 0;
}

uint32_t pruneTree(Engine& e, uint32_t context, uint32_t depth) {
    AllocatorState& u = e.units();
    ModelState& m = e.model();
    ContextRecord* c = contextAt(u, context);
    if (c->lastIndex == 0)
        return pruneBinary(e, context, depth);

    // Sort out: records leading to contexts move to the front in their order;
    // every other record loses its child (text positions go).
    const uint32_t n = c->lastIndex;
    SymbolRecord* records = symbolsOf(u, c);
    uint32_t kept = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (isContextRef(u, records[i].child)) {
            if (i != kept) {
                const SymbolRecord swap = records[i];
                records[i] = records[kept];
                records[kept] = swap;
            }
            ++kept;
        } else {
            records[i].child = 0;
        }
    }
    const uint32_t usedUnits = (n + 2) >> 1;
    const int cls = g_classOfUnits[usedUnits - 1];
    if (kept == n + 1 || depth == 0) {
        relocateBeforeFreeRun(e, c, cls, usedUnits);
    } else if (kept == 0) {
        c->lastIndex = 0;
        releaseBlock(u, c->symbols, cls);
        removeContext(e, context);
        return 0;
    } else {
        c->lastIndex = static_cast<uint8_t>(kept - 1);
        if (kept == 1)
            turnBinary(e, c, cls);
        else
            keepRecords(e, c, cls, kept);
    }

    SymbolRecord* keptRecords = c->lastIndex == 0 ? singleOf(c) : symbolsOf(u, c);
    if (depth < static_cast<uint32_t>(m.streamOrder)) {
        for (uint32_t i = kept; i-- > 0;)
            keptRecords[i].child = pruneTree(e, keptRecords[i].child, depth + 1);
    } else {
        for (uint32_t i = 0; i < kept; ++i)
            keptRecords[i].child = 0;
    }
    return context;
}
