// Virtual memory for the model arena: one anonymous private mapping per request.
#pragma once

#include <cstddef>

// Returns a readable and writable block of `bytes` bytes, or nullptr when the
// system refuses. Pages are committed by the kernel as they are touched;
// large pages are asked for where the system offers them.
void* mapMemory(size_t bytes);

// Returns a block obtained from mapMemory to the system.
void unmapMemory(void* block, size_t bytes);
