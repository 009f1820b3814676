// Arena management: one private mapping per engine of exactly the requested size, kept while the size stays the same.
#include "engine/model_memory.h"

#include "base/platform_memory.h"

bool allocateModelMemory(ModelMemory& memory, uint32_t megabytes) {
    const uint64_t size = static_cast<uint64_t>(megabytes) << 20;
    if (size == memory.bytes && memory.base != nullptr)
        return true;
    // The old arena goes before the new one is mapped, so the two never coexist; this also zeroes
    // `bytes`, so a refused mapping leaves an empty holder.
    releaseModelMemory(memory);
    memory.base = static_cast<uint8_t*>(mapMemory(size));
    if (memory.base == nullptr)
        return false;
    // Set only on success, because releaseModelMemory decides by `bytes` whether there is anything
    // to unmap.
    memory.bytes = size;
    return true;
}

void releaseModelMemory(ModelMemory& memory) {
    if (memory.bytes == 0)
        return;
    unmapMemory(memory.base, memory.bytes);
    memory.base = nullptr;
    memory.bytes = 0;
}

void releaseModelPages(ModelMemory& memory) {
    if (memory.base != nullptr)
        releasePages(memory.base, memory.bytes);
}

uint64_t streamMemoryBound(uint64_t length, uint32_t megabytes, int32_t order) {
    const uint64_t arena = static_cast<uint64_t>(megabytes) << 20;
    const uint64_t perByte = order <= 16 ? 32 : order <= 32 ? 48 : order <= 64 ? 72 : 96;
    // For 1,000,000 bytes at order 16 this gives 32,000,000 + 8,388,608 = 40,388,608, which a 32
    // MB arena cuts to 33,554,432.
    const uint64_t bound = perByte * length + (8u << 20);
    return bound < arena ? bound : arena;
}
