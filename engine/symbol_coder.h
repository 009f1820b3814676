// Symbol coder: codes each byte against the context model with adaptive binary probabilities and escape estimators.
#pragma once

#include <cstdint>

class Engine;
struct StreamBuffer;

// Symbols coded per call of the coding loop before it returns to the stream coder.
constexpr uint32_t kSymbolsPerRound = 0x800000;

// Escape estimate: sum >> shift tracks the escape share of the totals seen.
struct EscapeEstimator {
    uint16_t sum;
    uint8_t shift;      // 3..8
    uint8_t countdown;  // uses left until the next period update
};

// Adaptive state, reset for every coded stream.
struct SymbolCoderState {
    uint16_t binaryTable[12][64];             // binary context hit probability, 1/8192
    uint16_t topTable[15][16];                // probability that the byte is record 0
    EscapeEstimator firstEscape[12][64];      // for the context where a step begins
    EscapeEstimator maskedEscape[12][32];     // for contexts reached after an escape
    uint8_t successor[32768];                 // byte that last followed each recentHash
    uint8_t exclusionMask[256];               // 0xFF: may be coded in this step; 0: excluded by an escape
    uint32_t recentHash;                      // 15-bit hash of the last three bytes
    uint32_t symbolCountdown;                 // symbols left in this round
    uint32_t maskedLastIndex;                 // lastIndex of the last context escaped from
};

// Builds the constant tables (idempotent).
void initSymbolCoderTables();
// Resets the adaptive state (part of startModel).
void resetSymbolCoder(SymbolCoderState& k);
// Clears the exclusions and restarts the countdown (between rounds).
void restartSymbolRound(SymbolCoderState& k);

// One period update of an estimator whose countdown has just reached 0.
void updateEscapePeriod(EscapeEstimator& e);

// Codes symbols of `buffer` (reading mode) with engine `e` until it is
// exhausted, then the end of the stream, or until the countdown reaches 0.
void encodeSymbols(Engine& e, StreamBuffer* buffer);
// Decodes and appends symbols until the end of the stream or the countdown reaches 0.
void decodeSymbols(Engine& e, StreamBuffer* buffer);
