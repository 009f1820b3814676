// The engine record: its start state, its arena and match table, and their release.
#include "engine/engine.h"

#include <cstring>

#include "engine/match_prepass_internal.h"

Engine::Engine() {
    std::memset(&units_, 0, sizeof units_);
    std::memset(&model_, 0, sizeof model_);
    std::memset(&coder_, 0, sizeof coder_);
    rangeCoder_ = RangeCoder{0, 0xFFFFFFFFu, 0, 1, nullptr, nullptr};
}

Engine::~Engine() {
    releaseArena();
    delete[] matchTable_;
}

void Engine::releaseArena() {
    releaseModelMemory(memory_);
    units_.unitBase = nullptr;
    units_.unitCount = 0;
}

uint32_t* Engine::matchTable() {
    if (matchTable_ == nullptr)
        matchTable_ = new uint32_t[kMatchTableSize];
    return matchTable_;
}
