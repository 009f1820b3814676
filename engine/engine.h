// The engine: everything the coding of one stream changes (arena, allocator, model, symbol coder, range coder, match table), owned together.
#pragma once

#include <cstdint>

#include "engine/context_model.h"
#include "engine/model_memory.h"
#include "engine/range_coder.h"
#include "engine/symbol_coder.h"
#include "engine/unit_allocator.h"

// One engine codes one stream at a time; whoever codes owns one (each worker
// thread its own, the main thread one), and two engines never share state, so
// two streams may be coded interleaved on one thread, one per engine. The
// engine's functions take it explicitly; apart from it there are only the
// constant tables, built once (initEngineTables).
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Holds an arena of `megabytes` (kept while the size stays the same);
    // false when the system refuses, with no arena held.
    bool holdArena(uint32_t megabytes) { return allocateModelMemory(memory_, megabytes); }
    // Gives the touched pages back but keeps the arena.
    void releaseArenaPages() { releaseModelPages(memory_); }
    // Gives the arena back.
    void releaseArena();
    uint8_t* arenaBase() const { return memory_.base; }
    uint64_t arenaBytes() const { return memory_.bytes; }

    // The state of the stream being coded, or of the last one.
    AllocatorState& units() { return units_; }
    ModelState& model() { return model_; }
    SymbolCoderState& coder() { return coder_; }
    RangeCoder& rangeCoder() { return rangeCoder_; }
    const AllocatorState& units() const { return units_; }
    const ModelState& model() const { return model_; }
    const SymbolCoderState& coder() const { return coder_; }

    // The match pre-pass's table of positions (allocated on the first pass).
    uint32_t* matchTable();

    // True once the model of the last modelled stream pruned itself.
    bool exhausted() const { return model_.exhausted != 0; }
    // Prunings in the last modelled stream.
    uint32_t pruneCount() const { return model_.pruneCount; }

private:
    // The small records the hot loops read on every symbol come first.
    AllocatorState units_;
    ModelState model_;
    RangeCoder rangeCoder_;
    SymbolCoderState coder_;
    ModelMemory memory_;
    uint32_t* matchTable_ = nullptr;
};
