// Unit allocator over model memory: 12-byte units, 38 size classes with free lists, the gap between symbol arrays and contexts.
#pragma once

#include <cstdint>

#if defined(NIMBOLT_PREFETCH_RECORD)
#include "engine/prefetch_trace.h"
#endif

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
// Every operation below works on the allocator state `u` of one engine.

// Resets the lists and the gap over the whole arena (start of every model-coded stream).
void resetUnits(AllocatorState& u, uint8_t* arenaBase, uint64_t arenaBytes);

uint32_t allocFallback(AllocatorState& u, int cls);
void freeBlock(AllocatorState& u, uint32_t block, uint32_t units);
void glueFreeBlocks(AllocatorState& u);
uint32_t shrinkBlock(AllocatorState& u, uint32_t block, int oldClass, uint32_t newUnits);
// The move of growBlock when one more unit needs the next class.
uint32_t moveToLargerBlock(AllocatorState& u, uint32_t block, uint32_t usedUnits, int oldClass, int newClass);

inline uint8_t* unitAt(const AllocatorState& u, uint32_t index) {
#ifdef NIMBOLT_PREFETCH_RECORD
    traceUnitTouch(index);
#endif
    return u.unitBase + static_cast<uint64_t>(index) * kUnitBytes;
}
inline FreeBlock* freeBlockAt(const AllocatorState& u, uint32_t index) {
    return reinterpret_cast<FreeBlock*>(unitAt(u, index));
}
inline uint32_t headOfClass(int cls) { return static_cast<uint32_t>(cls) + 1; }
inline bool unitIsFree(const AllocatorState& u, uint32_t index) { return freeBlockAt(u, index)->marker == kFreeMarker; }
inline bool listIsEmpty(const AllocatorState& u, uint32_t head) { return freeBlockAt(u, head)->prev == head; }

// Takes a block out of whatever list it is on.
inline void unlinkBlock(AllocatorState& u, uint32_t block) {
    const FreeBlock* b = freeBlockAt(u, block);
    freeBlockAt(u, b->prev)->next = b->next;
    freeBlockAt(u, b->next)->prev = b->prev;
}

// The first block of a non-empty list (lists are first in, first out).
inline uint32_t takeFirst(AllocatorState& u, uint32_t head) {
    const uint32_t block = freeBlockAt(u, head)->next;
    unlinkBlock(u, block);
    return block;
}

// Moves gapStart up by n units, clearing the first byte at the new edge so
// that stale contents there can never look like a free-block marker.
inline void advanceGapStart(AllocatorState& u, uint32_t units) {
    u.gapStart += units;
    if (u.gapStart < u.gapEnd)
        *unitAt(u, u.gapStart) = 0;
}

// A block of class `cls` for a symbol array, or 0 when memory is exhausted.
inline uint32_t allocBlock(AllocatorState& u, int cls) {
    const uint32_t head = headOfClass(cls);
    if (!listIsEmpty(u, head))
        return takeFirst(u, head);
    const uint32_t units = g_unitsOfClass[cls];
    if (u.gapEnd - u.gapStart < units)
        return allocFallback(u, cls);
    const uint32_t block = u.gapStart;
    advanceGapStart(u, units);
    return block;
}

// One unit for a context, from the top of the gap while there is one.
inline uint32_t allocContextUnit(AllocatorState& u) {
    if (u.gapEnd != u.gapStart)
        return --u.gapEnd;
    const uint32_t head = headOfClass(0);
    if (!listIsEmpty(u, head))
        return takeFirst(u, head);
    return allocFallback(u, 0);
}

// Files a free block at the end of its class's list (inline: every release
// of an array that moved to a larger block ends here).
inline void putOnList(AllocatorState& u, uint32_t block, int cls) {
    const uint32_t head = headOfClass(cls);
    FreeBlock* h = freeBlockAt(u, head);
    FreeBlock* b = freeBlockAt(u, block);
    b->marker = h->marker;
    b->units = h->units;
    b->next = head;
    b->prev = h->prev;
    freeBlockAt(u, h->prev)->next = block;
    h->prev = block;
}

// Gives a whole block of class `cls` back, merging it with free blocks behind it.
inline void releaseBlock(AllocatorState& u, uint32_t block, int cls) {
    const uint32_t units = g_unitsOfClass[cls];
    if (unitIsFree(u, block + units))
        freeBlock(u, block, units);
    else
        putOnList(u, block, cls);
}

// Room for one unit more than the `usedUnits` a block holds: the same block
// while its class still has that room (the common case, kept inline), else a
// block of the next class with the contents moved; 0 when memory is exhausted.
inline uint32_t growBlock(AllocatorState& u, uint32_t block, uint32_t usedUnits) {
    const int oldClass = g_classOfUnits[usedUnits - 1];
    const int newClass = g_classOfUnits[usedUnits];
    if (oldClass == newClass)
        return block;
    return moveToLargerBlock(u, block, usedUnits, oldClass, newClass);
}
