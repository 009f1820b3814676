// The state of one executable-trick attempt or decoding: the data, the current instruction, the 22 streams.
#pragma once

#include <cstdint>

struct StreamBuffer;
struct BranchModel;

// Streams by number (1..22). Streams 3..10 take 8-bit displacements, 12..19
// the value coders' codes (see value_coder.h); 21 and 22 belong to the branch model.
enum ExeStream : int {
    kInstructionStream = 1,   // instruction records: markers, prefixes, opcodes, ModRM, SIB, raw operands
    kRegionStream = 2,        // data regions: an escaped count, then the bytes
    kFirstDisp8Stream = 3,    // 3..10: 8-bit displacements by kind
    kImmAltByteStream = 11,   // byte immediates of opcodes with kImmAlt
    kEscapedValueStream = 20, // escaped values of the value coders
    kLongBranchStream = 21,
    kShortBranchStream = 22,
    kExeStreamCount = 22,
};

// Move-to-front table of one operand value coder: entries 0..78 recent values,
// most recent first; entry 79 is the search slot.
struct ValueTable {
    int32_t entries[80];
};
constexpr int kValueTableCount = 9;   // coder indexes 11..19
constexpr int kFirstValueIndex = 11;

// Read position in one decoded stream. Reading past its contents is damage.
struct StreamCursor {
    const uint8_t* cursor;
    const uint8_t* end;
    int take();
};

// Stops decoding with the trick's one damage message.
[[noreturn]] void failExeIntegrity();

inline int StreamCursor::take() {
    if (cursor >= end)
        failExeIntegrity();
    return *cursor++;
}

struct ExeFilter {
    int32_t mode;          // default operand and address size in bytes: 4 or 2
    uint32_t length;       // bytes of the data
    int32_t opcode;        // current instruction: the byte, or 0x0F00 + second byte
    uint32_t flags;        // its flag word, extended by the ModRM/SIB analysis
    int32_t addressSize;   // mode, or 6 - mode after 67
    int32_t operandSize;   // mode, or 6 - mode after 66
    uint32_t modrm;
    ValueTable valueTables[kValueTableCount];
    uint32_t implausible;  // scan verdict of the current instruction
    uint32_t wide;         // 1 for D8..DF and odd opcodes
    uint32_t pos;          // position (offset from start) being split or rebuilt
    const uint8_t* start;  // encoding: the data; decoding: the output buffer's first byte
    uint8_t* output;       // decoding only: the output buffer (length + 32 bytes)
    uint32_t outputLimit;  // decoding only: bytes that may be written (length + 32)
    StreamCursor readCursors[kExeStreamCount];  // decoding only, streams 1..22 at [0..21]
    BranchModel* branchModel;
    StreamBuffer* streams[20];  // streams 1..20 at [0..19]; 21 and 22 are in the branch model

    // The data byte at position p, zero at or past the end.
    uint8_t byteAt(int64_t p) const { return p >= 0 && p < static_cast<int64_t>(length) ? start[p] : 0; }
    StreamBuffer* stream(int number) const { return streams[number - 1]; }
    StreamCursor& cursor(int number) { return readCursors[number - 1]; }
};

// Sets up a filter for one attempt (encoding) or one decoding: mode 2 << shift
// (shift 1: 32-bit, shift 0: 16-bit), all value tables zero, the 22 streams
// linked 1..22 (stream 1 owns the list), and a fresh branch model. Encoding
// streams start with capacity length >> their shift; decoding ones start
// small and grow as their coded streams are read.
void initFilter(ExeFilter& filter, int shift, uint32_t length, bool forDecoding = false);

// Frees the branch model and, unless `keepStreams`, the 22 streams.
void releaseFilter(ExeFilter& filter, bool keepStreams);

// The stream list of a filter: stream 1, which links 2..22 behind it.
inline StreamBuffer* filterStreamList(const ExeFilter& filter) { return filter.streams[0]; }
