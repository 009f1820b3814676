// Model memory: the arena that holds the context model, kept while its size stays the same.
#pragma once

#include <cstdint>

// Holds an arena of megabytes * 2^20 bytes; keeps the current one when the
// size is unchanged. Returns false (with no arena held) when the system refuses.
bool allocateModelMemory(uint32_t megabytes);

// Gives the touched pages of the arena back to the system but keeps the
// arena: a worker that is done with a large model does not hold its memory
// while it codes smaller streams or waits. Nothing of the old contents is used
// by the next stream.
void releaseModelPages();

// Gives the arena back to the system, if one is held.
void releaseModelMemory();

// First byte of the arena (null when none is held) and its size in bytes.
uint8_t* modelMemoryBase();
uint64_t modelMemoryBytes();
