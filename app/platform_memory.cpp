// Virtual memory for the model arena, from anonymous mappings.
#include "app/platform_memory.h"

#include <sys/mman.h>

void* mapMemory(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void unmapMemory(void* block, size_t bytes) {
    if (block != nullptr)
        munmap(block, bytes);
}
