// Model memory: the arena that holds the context model, kept while its size stays the same.
#pragma once

#include <cstdint>

// One engine's arena: a private mapping of exactly the size asked for.
struct ModelMemory {
    uint8_t* base = nullptr;  // first byte; null when none is held
    uint64_t bytes = 0;
};

// Holds an arena of megabytes * 2^20 bytes; keeps the current one when the
// size is unchanged. Returns false (with no arena held) when the system refuses.
bool allocateModelMemory(ModelMemory& memory, uint32_t megabytes);

// Gives the touched pages of the arena back to the system but keeps the
// arena: an engine that is done with a large model does not hold its memory
// while it codes smaller streams or waits. Nothing of the old contents is used
// by the next stream.
void releaseModelPages(ModelMemory& memory);

// Gives the arena back to the system, if one is held.
void releaseModelMemory(ModelMemory& memory);
