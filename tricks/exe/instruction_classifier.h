// The x86 instruction classifier: prefixes, opcode, ModRM/SIB and the length of every operand part.
#pragma once

#include <cstdint>

#include "tricks/exe/exe_filter.h"
#include "tricks/exe/opcode_tables.h"

// Where the parts of one classified instruction lie (positions from the data's start).
struct InstructionLayout {
    uint32_t start;      // first byte (the first prefix, or the opcode)
    uint32_t opcodeAt;   // the opcode byte (the 0F of a two-byte opcode)
    bool prefixesOnly;   // the data ended inside the prefixes: no opcode, flags 0
    bool hasSibByte;
    uint32_t sib;
    uint32_t operandsAt; // first byte after the opcode, ModRM and SIB
    uint32_t rawSize;    // fixed operand bytes (kRawOperand), else 0
    uint32_t dispSize;   // displacement bytes (0 with kRawOperand or without kHasDisp)
    uint32_t immSize;    // immediate bytes
    uint32_t end;        // one past the last byte; may lie past the data's end
};

// True when the ModRM byte is followed by a SIB byte (32-bit mode, mod != 3, rm 4).
inline bool modrmHasSib(int mode, uint32_t modrm) {
    return mode == 4 && (modrm >> 6) != 3 && (modrm & 7) == 4;
}

// The flag word extended by the ModRM byte (and SIB byte when present): the
// displacement kind, kHasSib, kFrameBased, kAbsAddress, and the immediate of
// TEST (F6/F7 with reg 0). The form follows the mode, not the address size.
uint32_t extendModrmFlags(int mode, uint32_t flags, int opcode, uint32_t modrm, uint32_t sib);

// 1 for the x87 escapes D8..DF and for odd opcodes (the second byte's parity
// for a two-byte opcode), else 0.
inline uint32_t wideOf(int opcode) {
    return ((opcode & 0xFFF8) == 0xD8 || (opcode & 1) != 0) ? 1u : 0u;
}

// Width of the displacement and immediate for a fully extended flag word.
inline uint32_t rawOperandSize(uint32_t flags, int addressSize) {
    return (flags & kRawOperand) ? 2u + ((flags & kHasDisp) ? static_cast<uint32_t>(addressSize) : 0u) : 0u;
}
inline uint32_t displacementSize(uint32_t flags, int addressSize) {
    if ((flags & kRawOperand) || !(flags & kHasDisp))
        return 0;
    return (flags & kDisp8) ? 1u : static_cast<uint32_t>(addressSize);
}
inline uint32_t immediateSize(uint32_t flags, int operandSize) {
    if (!(flags & kHasImm))
        return 0;
    return (flags & kImm8) ? 1u : static_cast<uint32_t>(operandSize);
}

// Classifies the instruction at position `at` of the filter's data: sets the
// filter's opcode, flags (extended), addressSize, operandSize, modrm and wide,
// and fills `layout`. Bytes at or past the data's end read as zero.
void classifyInstruction(ExeFilter& filter, uint32_t at, InstructionLayout& layout);

// The signed little-endian value of `size` (1, 2 or 4) bytes at position p.
int32_t readSigned(const ExeFilter& filter, int64_t p, uint32_t size);
