// Arena management (placeholder until the unit allocator lands).
#include "engine/model_memory.h"

#include "app/platform_memory.h"

namespace {
uint8_t* g_arenaBase = nullptr;
uint64_t g_arenaSize = 0;
}  // namespace

bool allocateModelMemory(uint32_t megabytes) {
    const uint64_t size = static_cast<uint64_t>(megabytes) << 20;
    if (size == g_arenaSize)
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
}
