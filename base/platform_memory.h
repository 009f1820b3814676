// Virtual memory for the model arena, and what the machine has: memory available and processors online.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns a readable and writable block of `bytes` bytes, or nullptr when the
// system refuses. Pages are committed by the kernel as they are touched;
// large pages are asked for where the system offers them.
void* mapMemory(size_t bytes);

// Returns a block obtained from mapMemory to the system.
void unmapMemory(void* block, size_t bytes);

// Gives the pages of a block back to the system; they read as zeros afterwards.
void releasePages(void* block, size_t bytes);

// Memory the system can give without swapping (MemAvailable), in bytes.
uint64_t availableMemoryBytes();

// Processors online now, at least 1.
unsigned onlineProcessors();
