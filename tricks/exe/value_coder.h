// The operand value coder: immediates and displacements as one byte each by size, move-to-front place or nearness to a recent value.
#pragma once

#include <cstdint>

#include "tricks/exe/exe_filter.h"

// Coder indexes 11..19 and what they take.
enum ValueCoderIndex : int {
    kImmediateValue = 11,       // immediates of operand size, no kImmAlt, not PUSH imm
    kPushValue = 12,            // PUSH imm (68)
    kImmAltValue = 13,          // immediates of operand size with kImmAlt
    kFrameDispValue = 14,       // 16/32-bit displacements, frame-based
    kDispValue = 15,            // other displacements, + wide
    kAbsoluteValue = 17,        // absolute addresses without SIB, + wide (both in stream 18)
    kAbsoluteSibValue = 19,     // absolute addresses with SIB
};

// Stream number of coder `index`: index + 1, except that 18 shares stream 18 with 17.
inline int valueStream(int index) { return index + 1 - (index > 17 ? 1 : 0); }

// Codes the signed 32-bit value v with coder `index` into its stream (and stream 20 when escaped).
void putValue(ExeFilter& filter, int index, int32_t v);

// Decodes the next value of coder `index` through the filter's read cursors.
int32_t getValue(ExeFilter& filter, int index);

// The move-to-front step shared by both directions: v goes to entry 0;
// returns its old place (79 when it was not among entries 0..78).
int moveValueToFront(ValueTable& table, int32_t v);
