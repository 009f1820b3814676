// The text trick: reversible rewriting of natural-language text in up to five stages.
#pragma once

#include <cstdio>

struct CodingContext;
struct StreamBuffer;

// Builds the character-class table shared by every text stage. main() calls it
// once at start; encodeText and decodeText call it themselves when it has not run.
void initTextTables();

// Trick encoder: reads the flag parameter at `text`, analyses and rewrites the
// head buffer of `list` (reading mode) and replaces the list by its output
// streams. Returns the text position after the parameter.
const char* encodeText(CodingContext& context, const char* text, StreamBuffer*& list);

// Trick decoder: reads the text trick's header bytes from the current header
// stream and its streams from `archive`; returns the restored text (reading mode).
StreamBuffer* decodeText(CodingContext& context, FILE* archive);
