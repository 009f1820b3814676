// The branch-target model: the delayed queue, long and short branch coding in both directions, the shared pair and target list.
#include "tricks/exe/branch_model.h"

#include <cassert>
#include <cstdlib>
#include <new>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"

// Stream 21, one record per long branch:
//   0x40, 0x41 + i (i = the target's place in the list, 13: not in it), and for i = 13
//   a sign byte (0xFF: the value was negated bitwise, 0xFE: not) and either
//   7 digits 4j + d of an instruction distance (bits 13..0) or
//   16 digits 80 + 4j + d of the target position (bits 31..0).
// Stream 22, per short branch: 160 lastTarget, 159 prevTarget (swapping the
// pair), 0x20 then 160 + displacement (raw), else 160 + instruction distance.

namespace {

constexpr int kLongRecordMarker = 0x40;
constexpr int kNotInList = 13;
constexpr int kRawShortCode = 0x20;
constexpr int kDistanceDigits = 7;
constexpr int kAbsoluteDigits = 16;
constexpr int kAbsoluteDigitBase = 80;

// t to entry 0 of the target list; returns its old place (13 when absent).
int moveTargetToFront(BranchModel& model, int32_t t) {
    int32_t* list = model.targetList;
    list[kNotInList] = t;
    int i = 0;
    while (list[i] != t)
        ++i;
    for (int k = i; k > 0; --k)
        list[k] = list[k - 1];
    list[0] = t;
    return i;
}

// A new target pushes lastTarget into prevTarget; prevTarget itself swaps the
// two, which comes to the same assignments.
void updatePair(BranchModel& model, int32_t t) {
    if (t == model.lastTarget)
        return;
    model.prevTarget = model.lastTarget;
    model.lastTarget = t;
}

// Index number of a recorded position t, or -1 when t is no recorded instruction start.
int64_t recordedIndex(const BranchModel& model, int32_t t) {
    const int32_t n = model.indexOf[t & kPositionMask];
    if (model.positionOf[n & kPositionMask] != t)
        return -1;
    return static_cast<uint32_t>(n);
}

int32_t indexDistance(const BranchModel& model, int64_t n, int32_t base) {
    return static_cast<int32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(model.indexOf[base & kPositionMask]));
}

// The position of the instruction `distance` index numbers from base's; a slot never written is damage.
int32_t positionAtDistance(const BranchModel& model, int32_t base, int32_t distance) {
    const uint32_t n = static_cast<uint32_t>(model.indexOf[base & kPositionMask]) + static_cast<uint32_t>(distance);
    const int32_t t = model.positionOf[n & kPositionMask];
    if (t == kUnrecorded)
        failExeIntegrity();
    return t;
}

void encodeLongBranch(BranchModel& model, const PendingBranch& e) {
    const int32_t d = static_cast<int32_t>(e.displacement);
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(e.base) + static_cast<uint32_t>(d));
    if (d >= 120 && d <= 200)
        updatePair(model, t);
    const int i = moveTargetToFront(model, t);
    StreamBuffer* out = model.longStream;
    out->putByte(kLongRecordMarker);
    out->putByte(0x41 + i);
    if (i < kNotInList)
        return;
    // The distance form carries 14 bits; a distance beyond them takes the absolute form.
    const int64_t n = recordedIndex(model, t);
    int32_t v = n >= 0 ? indexDistance(model, n, e.base) : 0;
    const bool distanceForm = n >= 0 && (v < 0 ? ~v : v) < (1 << 14);
    if (distanceForm) {
        model.hits += 1;
    } else {
        if (d > -4096 && d < 4096)
            model.misses += 1;
        v = t;
    }
    if (v < 0) {
        out->putByte(0xFF);
        v = ~v;
    } else {
        out->putByte(0xFE);
    }
    const uint32_t u = static_cast<uint32_t>(v);
    if (distanceForm)
        for (int j = 0; j < kDistanceDigits; ++j)
            out->putByte(static_cast<int>(4 * j + ((u >> (12 - 2 * j)) & 3)));
    else
        for (int j = 0; j < kAbsoluteDigits; ++j)
            out->putByte(static_cast<int>(kAbsoluteDigitBase + 4 * j + ((u >> (30 - 2 * j)) & 3)));
}

void encodeShortBranch(BranchModel& model, const PendingBranch& e) {
    const int32_t d = static_cast<int32_t>(e.displacement);
    const int32_t t = e.base + d;
    StreamBuffer* out = model.shortStream;
    if (d < -100)
        moveTargetToFront(model, t);
    if (t == model.lastTarget) {
        out->putByte(160);
        return;
    }
    if (t == model.prevTarget) {
        model.prevTarget = model.lastTarget;
        model.lastTarget = t;
        out->putByte(159);
        return;
    }
    model.prevTarget = model.lastTarget;
    model.lastTarget = t;
    // Distances 0 and -1 are the pair's codes and -128 would be the raw code:
    // only -127..127 without those two is coded as a distance.
    const int64_t n = recordedIndex(model, t);
    const int32_t x = n >= 0 ? indexDistance(model, n, e.base) : 0;
    if (n >= 0 && x != 0 && x != -1 && x >= -127 && x <= 127) {
        model.hits += 1;
        out->putByte((160 + x) & 0xFF);
    } else {
        out->putByte(kRawShortCode);
        model.misses += 1;
        out->putByte((160 + d) & 0xFF);
    }
}

void decodeLongBranch(BranchModel& model, const PendingBranch& e) {
    StreamCursor& in = *model.longCursor;
    if (in.take() != kLongRecordMarker)
        failExeIntegrity();
    const int i = in.take() - 0x41;
    if (i < 0 || i > kNotInList)
        failExeIntegrity();
    int32_t t;
    if (i == kNotInList) {
        const int sign = in.take();
        const int first = in.take();
        uint32_t v = 0;
        const bool distanceForm = first < kAbsoluteDigitBase;
        if (distanceForm) {
            for (int j = 0; j < kDistanceDigits; ++j) {
                const int digit = j == 0 ? first : in.take();
                v += static_cast<uint32_t>(digit - 4 * j) << (12 - 2 * j);
            }
        } else {
            for (int j = 0; j < kAbsoluteDigits; ++j) {
                const int digit = j == 0 ? first : in.take();
                v += static_cast<uint32_t>(digit - (kAbsoluteDigitBase + 4 * j)) << (30 - 2 * j);
            }
        }
        if (sign == 0xFF)
            v = ~v;
        t = distanceForm ? positionAtDistance(model, e.base, static_cast<int32_t>(v)) : static_cast<int32_t>(v);
        model.targetList[kNotInList] = t;
    } else {
        t = model.targetList[i];
    }
    for (int k = i; k > 0; --k)
        model.targetList[k] = model.targetList[k - 1];
    model.targetList[0] = t;
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(e.base));
    if (d >= 120 && d <= 200)
        updatePair(model, t);
    uint8_t* where = model.output + e.displacement;
    const uint32_t u = static_cast<uint32_t>(d);
    where[0] = static_cast<uint8_t>(u);
    where[1] = static_cast<uint8_t>(u >> 8);
    if (e.size == 4) {
        where[2] = static_cast<uint8_t>(u >> 16);
        where[3] = static_cast<uint8_t>(u >> 24);
    }
}

void decodeShortBranch(BranchModel& model, const PendingBranch& e) {
    StreamCursor& in = *model.shortCursor;
    const int c = in.take();
    const int32_t x = static_cast<int8_t>(static_cast<uint8_t>(c - 160));
    int32_t t;
    if (x == 0) {
        t = model.lastTarget;
    } else if (x == -1) {
        t = model.prevTarget;
        model.prevTarget = model.lastTarget;
        model.lastTarget = t;
    } else {
        if (c == kRawShortCode)
            t = e.base + static_cast<int8_t>(static_cast<uint8_t>(in.take() - 160));
        else
            t = positionAtDistance(model, e.base, x);
        model.prevTarget = model.lastTarget;
        model.lastTarget = t;
    }
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(e.base));
    if (d < -100)
        moveTargetToFront(model, t);
    model.output[e.displacement] = static_cast<uint8_t>(d);
}

}  // namespace

BranchModel* newBranchModel(StreamBuffer* longStream, StreamBuffer* shortStream) {
    BranchModel* model = static_cast<BranchModel*>(std::calloc(1, sizeof(BranchModel)));
    if (model == nullptr)
        fatalError<ErrorText::outOfMemory>();
    for (int32_t k = 0; k < kPositionSlots; ++k)
        model->positionOf[k] = model->indexOf[k] = kUnrecorded;
    model->longStream = longStream;
    model->shortStream = shortStream;
    return model;
}

void deleteBranchModel(BranchModel* model) { std::free(model); }

void resolveBranches(BranchModel& model, int32_t p) {
    while (static_cast<uint32_t>(model.head) != model.tail && p - kBranchDelay >= model.queue[model.head].base) {
        const PendingBranch& e = model.queue[model.head];
        if (e.isLong)
            encodeLongBranch(model, e);
        else
            encodeShortBranch(model, e);
        model.head = static_cast<int32_t>((static_cast<uint32_t>(model.head) + 1) & kQueueMask);
    }
}

void restoreBranches(BranchModel& model, int32_t p) {
    while (static_cast<uint32_t>(model.head) != model.tail && p - kBranchDelay >= model.queue[model.head].base) {
        const PendingBranch& e = model.queue[model.head];
        if (e.isLong)
            decodeLongBranch(model, e);
        else
            decodeShortBranch(model, e);
        model.head = static_cast<int32_t>((static_cast<uint32_t>(model.head) + 1) & kQueueMask);
    }
}

void queueBranch(BranchModel& model, int32_t base, bool isLong, int32_t displacement) {
    // Branches are at least two bytes long and wait at most 8191 bytes, so at
    // most about half of the ring is ever in use.
    assert(((model.tail + 1) & kQueueMask) != static_cast<uint32_t>(model.head));
    PendingBranch& e = model.queue[model.tail];
    e.base = base;
    e.isLong = isLong ? 1 : 0;
    e.size = 0;
    e.displacement = displacement;
    model.tail = (model.tail + 1) & kQueueMask;
}

void queueBranchPlace(BranchModel& model, int32_t base, bool isLong, uint32_t where, int32_t size) {
    if (((model.tail + 1) & kQueueMask) == static_cast<uint32_t>(model.head))
        failExeIntegrity();
    PendingBranch& e = model.queue[model.tail];
    e.base = base;
    e.isLong = isLong ? 1 : 0;
    e.size = size;
    e.displacement = where;
    model.tail = (model.tail + 1) & kQueueMask;
}

void flushBranches(BranchModel& model) {
    if (static_cast<uint32_t>(model.head) == model.tail)
        return;
    int32_t p = model.positionOf[(model.count - 1) & kPositionMask];
    while (static_cast<uint32_t>(model.head) != model.tail) {
        p += 1;
        notePosition(model, p);
    }
}
