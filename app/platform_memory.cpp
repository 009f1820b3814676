// Virtual memory for the model arena, from anonymous mappings.
#include "app/platform_memory.h"

#include <sys/mman.h>

void* mapMemory(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // The model touches its arena at random: large pages save most TLB misses
    // (about a third of the coding time on large texts). Only a hint.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void unmapMemory(void* block, size_t bytes) {
    if (block != nullptr)
        munmap(block, bytes);
}
