// Unit allocator over model memory: 12-byte units, 38 size classes with free lists, the gap between symbol arrays and contexts.
#pragma once

#include <cstdint>

// Unit index i names the 12 bytes at arena offset 12 * (i - 1); 0 is none.
constexpr uint32_t kUnitBytes = 12;
constexpr int kClassCount = 38;          // size classes 0..37: 1..128 units
constexpr uint32_t kLargestBlock = 128;  // units of class 37
constexpr uint32_t kGlueHead = 39;       // head of the list used while gluing
constexpr uint32_t kFirstBlockUnit = 40; // units 1..38 are the class heads
constexpr uint16_t kFreeMarker = 0xFFFF; // first two bytes of every free block

struct AllocatorState {
    uint8_t* unitBase;       // arena base - 12, so that unit i is at unitBase + 12 * i
    uint32_t unitCount;      // whole units in the arena; the root context is the last
    uint32_t gapStart;       // [gapStart, gapEnd) belongs to nobody
    uint32_t gapEnd;
    uint32_t gluePasses;     // glueFreeBlocks passes since the last reset
    uint32_t glueCountdown;  // fallback allocations allowed before the next pass
};
extern __thread AllocatorState g_units;

// Units of each class, and the smallest class holding n units at [n - 1].
extern uint8_t g_unitsOfClass[kClassCount];
extern uint8_t g_classOfUnits[kLargestBlock];

// Layout of the first unit of a free block and of every list head.
struct FreeBlock {
    uint16_t marker;  // 0xFFFF; 0 in the gluing head
    uint16_t units;   // block size (a head: its class's size)
    uint32_t prev;    // circular list links, unit indices
    uint32_t next;
};
static_assert(sizeof(FreeBlock) == kUnitBytes, "a free block header is one unit");

// Builds the two class tables (once, at program start).
void initUnitClasses();
// Resets the lists and the gap over the whole arena (start of every model-coded stream).
void resetUnits(uint8_t* arenaBase, uint64_t arenaBytes);

uint32_t allocFallback(int cls);
void freeBlock(uint32_t block, uint32_t units);
void glueFreeBlocks();
uint32_t shrinkBlock(uint32_t block, int oldClass, uint32_t newUnits);
// The move of growBlock when one more unit needs the next class.
uint32_t moveToLargerBlock(uint32_t block, uint32_t usedUnits, int oldClass, int newClass);

inline uint8_t* unitAt(uint32_t index) { return g_units.unitBase + static_cast<uint64_t>(index) * kUnitBytes; }
inline FreeBlock* freeBlockAt(uint32_t index) { return reinterpret_cast<FreeBlock*>(unitAt(index)); }
inline uint32_t headOfClass(int cls) { return static_cast<uint32_t>(cls) + 1; }
inline bool unitIsFree(uint32_t index) { return freeBlockAt(index)->marker == kFreeMarker; }
inline bool listIsEmpty(uint32_t head) { return freeBlockAt(head)->prev == head; }

// Takes a block out of whatever list it is on.
inline void unlinkBlock(uint32_t block) {
    const FreeBlock* b = freeBlockAt(block);
    freeBlockAt(b->prev)->next = b->next;
    freeBlockAt(b->next)->prev = b->prev;
}

// The first block of a non-empty list (lists are first in, first out).
inline uint32_t takeFirst(uint32_t head) {
    const uint32_t block = freeBlockAt(head)->next;
    unlinkBlock(block);
    return block;
}

// Moves gapStart up by n units, clearing the first byte at the new edge so
// that stale contents there can never look like a free-block marker.
inline void advanceGapStart(uint32_t units) {
    g_units.gapStart += units;
    if (g_units.gapStart < g_units.gapEnd)
        *unitAt(g_units.gapStart) = 0;
}

// A block of class `cls` for a symbol array, or 0 when memory is exhausted.
inline uint32_t allocBlock(int cls) {
    const uint32_t head = headOfClass(cls);
    if (!listIsEmpty(head))
        return takeFirst(head);
    const uint32_t units = g_unitsOfClass[cls];
    if (g_units.gapEnd - g_units.gapStart < units)
        return allocFallback(cls);
    const uint32_t block = g_units.gapStart;
    advanceGapStart(units);
    return block;
}

// One unit for a context, from the top of the gap while there is one.
inline uint32_t allocContextUnit() {
    if (g_units.gapEnd != g_units.gapStart)
        return --g_units.gapEnd;
    const uint32_t head = headOfClass(0);
    if (!listIsEmpty(head))
        return takeFirst(head);
    return allocFallback(0);
}

// Files a free block at the end of its class's list (inline: every release
// of an array that moved to a larger block ends here).
inline void putOnList(uint32_t block, int cls) {
    const uint32_t head = headOfClass(cls);
    FreeBlock* h = freeBlockAt(head);
    FreeBlock* b = freeBlockAt(block);
    b->marker = h->marker;
    b->units = h->units;
    b->next = head;
    b->prev = h->prev;
    freeBlockAt(h->prev)->next = block;
    h->prev = block;
}

// Gives a whole block of class `cls` back, merging it with free blocks behind it.
inline void releaseBlock(uint32_t block, int cls) {
    const uint32_t units = g_unitsOfClass[cls];
    if (unitIsFree(block + units))
        freeBlock(block, units);
    else
        putOnList(block, cls);
}

// Room for one unit more than the `usedUnits` a block holds: the same block
// while its class still has that room (the common case, kept inline), else a
// block of the next class with the contents moved; 0 when memory is exhausted.
inline uint32_t growBlock(uint32_t block, uint32_t usedUnits) {
    const int oldClass = g_classOfUnits[usedUnits - 1];
    const int newClass = g_classOfUnits[usedUnits];
    if (oldClass == newClass)
        return block;
    return moveToLargerBlock(block, usedUnits, oldClass, newClass);
}
