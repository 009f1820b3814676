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

// Memory a worker may touch while coding a stream of `length` bytes at model
// order `order` in an arena of `megabytes`: the model grows with the data, never
// beyond the arena. Measured with bench/model_memory.py (peak resident memory
// of a -j1 run less the process, the file and its entry, per input byte; the
// worst of the corpus's text and binaries, each alone and joined, with -t0 to
// -t3, and of random bytes up to 32 MiB):
//   order  2-12: 25.6 (random bytes; text 18.5, code 14.5)
//   order    16: 25.6 (random bytes; text 20.3)
//   order 24-32: 30.7-36.7 (urls.10K; code 35.2)
//   order 48-64: 48.7-57.6 (urls.10K; code 53.6)
//   order 96-128: 63.5-74.8 (libstdc++ with -t3; urls.10K 69.6)
// The bound allows 32 up to order 16, 48 up to 32, 72 up to 64 and 96 above,
// plus 8 MB (a small file still touches a few 2 MB pages of the arena).
uint64_t streamMemoryBound(uint64_t length, uint32_t megabytes, int32_t order);
