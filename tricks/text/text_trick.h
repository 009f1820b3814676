// The text trick: reversible rewriting of natural-language text in up to five stages.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/trick_parameter.h"
#include "tricks/trick_interface.h"

// The flag set that chooses the stages: 0..31, all of them by default.
constexpr TrickParameterRange kTextFlagRange{0, 31, 31};

// Builds the character-class table shared by every text stage. The program calls it
// once at start (the trick table's start-up); encodeText and decodeText call it themselves when it has not run.
void initTextTables();

// Trick encoder: reads the flag parameter at `text`, analyses and rewrites the
// head buffer of `list` (reading mode) and replaces the list by its output
// streams. Returns the text position after the parameter.
const char* encodeText(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls& chain);

// Trick decoder: reads the text trick's header bytes from the current header
// stream and its streams from `archive`; returns the restored text (reading mode).
StreamBuffer* decodeText(CodingContext& context, FILE* archive, const ChainCalls& chain);

// The most bytes one of the text trick's streams may decode to when it
// restores `restoredLength` bytes (the main stream's bound, the largest).
int64_t textStreamCeiling(int64_t restoredLength);
