// The branch-target model: relative jumps coded by their targets (the last two, a recent-target list, or a count of instructions), resolved through a delayed queue.
#pragma once

#include <cstdint>

#include "tricks/exe/exe_filter.h"

constexpr int32_t kPositionSlots = 16384;     // positions and index numbers kept, masked by 0x3FFF
constexpr int32_t kPositionMask = kPositionSlots - 1;
constexpr int32_t kUnrecorded = -16384;       // initial value of every position/index slot
constexpr uint32_t kQueueSlots = 8192;
constexpr uint32_t kQueueMask = kQueueSlots - 1;
constexpr int32_t kBranchDelay = 8191;        // a branch is resolved when the pass is this far past its base
constexpr int kTargetListSize = 14;           // 13 recent targets and the search slot

struct PendingBranch {
    int32_t base;          // position just after the displacement; target = base + displacement
    int32_t isLong;        // 0: 8-bit displacement, 1: 16- or 32-bit
    int32_t size;          // decoding: the displacement's width in bytes
    int64_t displacement;  // encoding: the displacement; decoding: its output position
};

struct BranchModel {
    uint32_t count;        // positions recorded; the index number the next one gets
    int32_t head;          // queue slot of the oldest pending branch
    uint32_t tail;         // queue slot for the next one; empty when head == tail
    int32_t hits;          // targets coded as an instruction distance
    uint32_t misses;       // short branches coded raw, long ones coded absolute with |d| < 4096
    int32_t targetList[kTargetListSize];
    int32_t lastTarget;
    int32_t prevTarget;
    int32_t positionOf[kPositionSlots];  // index number -> position
    int32_t indexOf[kPositionSlots];     // position -> index number
    PendingBranch queue[kQueueSlots];
    StreamBuffer* longStream;   // stream 21
    StreamBuffer* shortStream;  // stream 22
    // Decoding only.
    bool decoding;
    StreamCursor* longCursor;
    StreamCursor* shortCursor;
    uint8_t* output;            // where the resolved displacements are written
};

// A model in its initial state, coding into (or, when `decoding`, reading
// from) streams 21 and 22. The caller keeps ownership of the streams.
BranchModel* newBranchModel(StreamBuffer* longStream, StreamBuffer* shortStream);
void deleteBranchModel(BranchModel* model);

void resolveBranches(BranchModel& model, int32_t p);   // encoder
void restoreBranches(BranchModel& model, int32_t p);   // decoder

// Records position p as the next instruction start (or region byte) and
// resolves the branches that are due.
inline void notePosition(BranchModel& model, int32_t p) {
    model.positionOf[model.count & kPositionMask] = p;
    model.indexOf[p & kPositionMask] = static_cast<int32_t>(model.count);
    model.count += 1;
    if (static_cast<uint32_t>(model.head) != model.tail && p - kBranchDelay >= model.queue[model.head].base) {
        if (model.decoding)
            restoreBranches(model, p);
        else
            resolveBranches(model, p);
    }
}

// Encoder: queues a branch with its displacement.
void queueBranch(BranchModel& model, int32_t base, bool isLong, int32_t displacement);
// Decoder: queues a branch whose displacement of `size` bytes goes to output position `where`.
void queueBranchPlace(BranchModel& model, int32_t base, bool isLong, uint32_t where, int32_t size);

// After the last record: virtual one-byte positions past the last recorded
// one until every pending branch has been resolved.
void flushBranches(BranchModel& model);

// The attempt's last test: enough targets coded as distances.
inline bool passesBranchTest(const BranchModel& model) {
    return static_cast<int64_t>(model.hits) > 5 * static_cast<int64_t>(model.misses) + 75;
}
