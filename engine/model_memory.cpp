// Arena management: one private mapping per thread of exactly the requested size, kept while later requests ask for the same size.
#include "engine/model_memory.h"

#include "base/platform_memory.h"
#include "engine/unit_allocator.h"

namespace {
// Each worker thread codes in an arena of its own.
__thread uint8_t* g_arenaBase = nullptr;
__thread uint64_t g_arenaSize = 0;
}  // namespace

bool allocateModelMemory(uint32_t megabytes) {
    const uint64_t size = static_cast<uint64_t>(megabytes) << 20;
    if (size == g_arenaSize && g_arenaBase != nullptr)
        return true;
    releaseModelMemory();
    g_arenaBase = static_cast<uint8_t*>(mapMemory(size));
    if (g_arenaBase == nullptr)
        return false;
    g_arenaSize = size;
    return true;
}

void releaseModelMemory() {
    if (g_arenaSize == 0)
        return;
    unmapMemory(g_arenaBase, g_arenaSize);
    g_arenaBase = nullptr;
    g_arenaSize = 0;
    g_units.unitBase = nullptr;
    g_units.unitCount = 0;
}

uint8_t* modelMemoryBase() { return g_arenaBase; }
uint64_t modelMemoryBytes() { return g_arenaSize; }

void releaseModelPages() {
    if (g_arenaBase != nullptr)
        releasePages(g_arenaBase, g_arenaSize);
}
