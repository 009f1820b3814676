// Context model: the tree of contexts in model memory, its records, and the update after every coded symbol.
#pragma once

#include <cstdint>

#include "engine/symbol_scan.h"
#include "engine/unit_allocator.h"

class Engine;
struct StreamBuffer;

// One symbol of a context: 6 bytes, two per unit.
struct __attribute__((packed)) SymbolRecord {
    uint8_t symbol;
    uint8_t freq;    // below 128; in a binary context the binary state 0..71
    uint32_t child;  // 0 none; 1..unitCount a context; above unitCount a text position
};
static_assert(sizeof(SymbolRecord) == 6, "symbol records are packed two per unit");

// Context flags.
constexpr uint8_t kFlagSymbolAdded = 0x02;  // a symbol was added since it last coded as first context
constexpr uint8_t kFlagHighSymbol = 0x04;   // holds a symbol >= 64
constexpr uint8_t kFlagHighLast = 0x08;     // the last byte of the context string is >= 64
constexpr uint8_t kFlagRescaled = 0x10;     // frequencies were halved
// Frequencies above this are halved at once.
constexpr uint32_t kMaxFreq = 123;
// Highest model order; bounds the order deficit and the context chains.
constexpr int kMaxModelOrder = 128;

// One context, exactly one unit. A binary context (lastIndex 0) keeps its one
// SymbolRecord in place over bytes 2..7 (totalFreq and symbols).
struct ContextRecord {
    uint8_t lastIndex;   // symbols - 1
    uint8_t flags;
    uint16_t totalFreq;  // multi-symbol: sum of the freqs
    uint32_t symbols;    // multi-symbol: unit index of the symbol array
    uint32_t shorter;    // the context one symbol shorter; 0 for the root
};
static_assert(sizeof(ContextRecord) == kUnitBytes, "a context is one unit");

struct ModelState {
    uint32_t currentContext;  // where the next symbol's coding starts
    uint32_t root;            // the order-0 context (the last unit of the arena)
    int32_t streamOrder;
    int32_t orderDeficit;     // streamOrder minus the order being worked in
    int32_t escapeBase;       // orderDeficit when the current symbol's coding began
    uint32_t runState;        // 0..11, recent successes (kept by the symbol coder)
    uint32_t exhausted;       // 1 once the model pruned itself in this stream
    uint32_t pruneCount;      // prunings in this stream (for tests and measurements)
    StreamBuffer* buffer;     // the stream being coded; its text backs the text positions
    uint16_t escapeHistory[2 * kMaxModelOrder];  // escape frequencies by orderDeficit
};

// 0 for symbols below 64, 4 (kFlagHighSymbol) from 64 up; built by initContextTables.
extern uint8_t g_highSymbolFlag[256];
void initContextTables();

// Records in the model memory of the allocator state `u`.
inline ContextRecord* contextAt(const AllocatorState& u, uint32_t index) {
    return reinterpret_cast<ContextRecord*>(unitAt(u, index));
}
inline SymbolRecord* singleOf(ContextRecord* context) {
    return reinterpret_cast<SymbolRecord*>(reinterpret_cast<uint8_t*>(context) + 2);
}
inline SymbolRecord* symbolsOf(const AllocatorState& u, const ContextRecord* context) {
#ifdef NIMBOLT_PREFETCH_RECORD
    // The whole array is read by the scans: every line of it, up to eight.
    const uint32_t units = (context->lastIndex + 2u) / 2;
    for (uint32_t i = 5; i < units && i < 40; i += 5)
        traceUnitTouch(context->symbols + i);
    if (units > 1)
        traceUnitTouch(context->symbols + units - 1);
#endif
    return reinterpret_cast<SymbolRecord*>(unitAt(u, context->symbols));
}
inline bool isContextRef(const AllocatorState& u, uint32_t child) { return child - 1u < u.unitCount; }
inline bool isTextPosition(const AllocatorState& u, uint32_t child) { return child > u.unitCount; }

// Record of `symbol` in a multi-symbol context, searched from record 0.
// The symbol is always there; the search still stops at the last record.
inline SymbolRecord* findSymbol(const AllocatorState& u, const ContextRecord* context, uint8_t symbol) {
    SymbolRecord* records = symbolsOf(u, context);
    // In a local: the byte loads below could alias the context and would reload it.
    const uint32_t last = context->lastIndex;
    if (last + 1 >= kFindScanMin && vectorScansAvailable()) {
        const uint32_t i = findSymbolVector(records, last + 1, symbol);
        return records + (i <= last ? i : last);
    }
    uint32_t i = 0;
    // Four records per round while four are left: the bound is tested once
    // per four symbols in the long arrays of the short contexts.
    for (; i + 3 <= last; i += 4) {
        if (records[i].symbol == symbol)
            return records + i;
        if (records[i + 1].symbol == symbol)
            return records + i + 1;
        if (records[i + 2].symbol == symbol)
            return records + i + 2;
        if (records[i + 3].symbol == symbol)
            return records + i + 3;
    }
    while (records[i].symbol != symbol && i < last)
        ++i;
    return records + i;
}

// Each operation below works on the model of engine `e`.

// Resets model memory and the model for one coded stream of `buffer`, modelled
// with the smaller of its order cap and the entry's model order.
void startModel(Engine& e, StreamBuffer* buffer, int32_t modelOrder);
// The update after a symbol found in context `found` at record `record`
// (every case but the fast step).
void updateModel(Engine& e, uint32_t found, SymbolRecord* record);
// Creates the missing contexts from a text position; 0 when memory ran out.
uint32_t createChildren(Engine& e, bool atStreamOrder, SymbolRecord* suffixRecord, uint32_t found,
                        SymbolRecord* record);
// Halves the frequencies of a multi-symbol context; returns the record of
// `record`'s symbol, now record 0 (or the single record if it turned binary).
SymbolRecord* rescale(Engine& e, uint32_t context, SymbolRecord* record);

// Memory exhaustion during an update: undo, prune, go on from the root.
void recoverMemory(Engine& e, uint32_t context);
// Walks the tree below `context` at `depth` and cuts it down; returns the
// context, or 0 if it was removed.
uint32_t pruneTree(Engine& e, uint32_t context, uint32_t depth);
