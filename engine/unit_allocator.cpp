// Unit allocator: list heads, splitting and merging of free blocks, the fallback search and the gluing pass.
#include "engine/unit_allocator.h"

#include <cstring>

uint8_t g_unitsOfClass[kClassCount];
uint8_t g_classOfUnits[kLargestBlock];

namespace {

// The gap ends in an allocation failure only after a gluing pass that left
// this many fallback allocations or more to go (so right after a pass).
constexpr uint32_t kExhaustedCountdown = 0x1FFFD;

void setHead(AllocatorState& u, uint32_t head, uint16_t marker, uint16_t units) {
    FreeBlock* h = freeBlockAt(u, head);
    h->marker = marker;
    h->units = units;
    h->prev = head;
    h->next = head;
}

}  // namespace

void initUnitClasses() {
    // Four classes in steps of 1 unit, four of 2, four of 3, then steps of 4 up to 128.
    uint32_t units = 0;
    for (int cls = 0; cls < kClassCount; ++cls) {
        const uint32_t step = cls < 4 ? 1 : cls < 8 ? 2 : cls < 12 ? 3 : 4;
        units += step;
        g_unitsOfClass[cls] = static_cast<uint8_t>(units);
    }
    int cls = 0;
    for (uint32_t n = 1; n <= kLargestBlock; ++n) {
        while (g_unitsOfClass[cls] < n)
            ++cls;
        g_classOfUnits[n - 1] = static_cast<uint8_t>(cls);
    }
}

void resetUnits(AllocatorState& u, uint8_t* arenaBase, uint64_t arenaBytes) {
    uint64_t count = arenaBytes / kUnitBytes;
    // A unit index plus a text offset below 2^31 must fit in 32 bits.
    if (count > 0x80000000u)
        count = 0x80000000u;
    u.unitBase = arenaBase - kUnitBytes;
    u.unitCount = static_cast<uint32_t>(count);
    for (int cls = 0; cls < kClassCount; ++cls)
        setHead(u, headOfClass(cls), kFreeMarker, g_unitsOfClass[cls]);
    setHead(u, kGlueHead, 0, 1);
    u.gapStart = kFirstBlockUnit;
    u.gapEnd = u.unitCount;
    u.gluePasses = 0;
    u.glueCountdown = 0;
}

void freeBlock(AllocatorState& u, uint32_t block, uint32_t units) {
    // Absorb the whole run of free blocks that follows, whatever their lists.
    while (unitIsFree(u, block + units)) {
        const uint32_t follower = block + units;
        unlinkBlock(u, follower);
        units += freeBlockAt(u, follower)->units;
    }
    if (units > kLargestBlock) {
        const uint32_t pieces = (units - 1) / kLargestBlock;
        for (uint32_t i = 0; i < pieces; ++i) {
            putOnList(u, block, kClassCount - 1);
            block += kLargestBlock;
        }
        units -= kLargestBlock * pieces;
    }
    const int cls = g_classOfUnits[units - 1];
    if (g_unitsOfClass[cls] == units) {
        putOnList(u, block, cls);
        return;
    }
    // Between two class sizes: the front takes the class below, the rest
    // (1 to 3 units, exactly classes 0 to 2) goes on its own list first.
    const int lower = cls - 1;
    const uint32_t frontUnits = g_unitsOfClass[lower];
    putOnList(u, block + frontUnits, static_cast<int>(units - frontUnits - 1));
    putOnList(u, block, lower);
}

void glueFreeBlocks(AllocatorState& u) {
    FreeBlock* glue = freeBlockAt(u, kGlueHead);
    const bool skip =
        u.gluePasses != 0 && !listIsEmpty(u, headOfClass(kClassCount - 1)) && listIsEmpty(u, headOfClass(0));
    if (!skip) {
        for (int cls = kClassCount - 1; cls >= 0; --cls) {
            const uint32_t head = headOfClass(cls);
            if (!listIsEmpty(u, head)) {
                // Move the whole list onto the gluing head.
                FreeBlock* h = freeBlockAt(u, head);
                glue->marker = h->marker;
                glue->units = h->units;
                glue->prev = h->prev;
                glue->next = h->next;
                freeBlockAt(u, glue->next)->prev = kGlueHead;
                freeBlockAt(u, glue->prev)->next = kGlueHead;
                h->prev = head;
                h->next = head;
            }
            // Each block merges with whatever free run follows it and is filed anew.
            while (!listIsEmpty(u, kGlueHead)) {
                const uint32_t block = takeFirst(u, kGlueHead);
                releaseBlock(u, block, g_classOfUnits[glue->units - 1]);
            }
        }
        glue->marker = 0;
        glue->units = 1;
    }
    u.glueCountdown = 1u << ((u.gluePasses + 17) % 32);
    u.gluePasses += 1;
}

uint32_t allocFallback(AllocatorState& u, int cls) {
    bool glue = u.glueCountdown == 0;
    if (!glue)
        --u.glueCountdown;
    for (;;) {
        if (glue) {
            u.glueCountdown = 0xFFFFFFFFu;
            glueFreeBlocks(u);
            const uint32_t head = headOfClass(cls);
            if (!listIsEmpty(u, head))
                return takeFirst(u, head);
        }
        // Split the first block of the next larger non-empty class: the front is used, the rest freed.
        for (int larger = cls + 1; larger < kClassCount; ++larger) {
            const uint32_t head = headOfClass(larger);
            if (!listIsEmpty(u, head)) {
                const uint32_t block = takeFirst(u, head);
                freeBlock(u, block + g_unitsOfClass[cls],
                          static_cast<uint32_t>(g_unitsOfClass[larger] - g_unitsOfClass[cls]));
                return block;
            }
        }
        if (u.glueCountdown >= kExhaustedCountdown)
            return 0;
        glue = true;
    }
}

uint32_t shrinkBlock(AllocatorState& u, uint32_t block, int oldClass, uint32_t newUnits) {
    const int newClass = g_classOfUnits[newUnits - 1];
    if (newClass == oldClass)
        return block;
    const uint32_t head = headOfClass(newClass);
    if (listIsEmpty(u, head)) {
        freeBlock(u, block + g_unitsOfClass[newClass],
                  static_cast<uint32_t>(g_unitsOfClass[oldClass] - g_unitsOfClass[newClass]));
        return block;
    }
    const uint32_t moved = takeFirst(u, head);
    std::memcpy(unitAt(u, moved), unitAt(u, block), static_cast<size_t>(newUnits) * kUnitBytes);
    releaseBlock(u, block, oldClass);
    return moved;
}

uint32_t moveToLargerBlock(AllocatorState& u, uint32_t block, uint32_t usedUnits, int oldClass, int newClass) {
    const uint32_t moved = allocBlock(u, newClass);
    if (moved == 0)
        return 0;
    std::memcpy(unitAt(u, moved), unitAt(u, block), static_cast<size_t>(usedUnits) * kUnitBytes);
    releaseBlock(u, block, oldClass);
    return moved;
}
