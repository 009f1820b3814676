// The stream coder: one StreamBuffer to one coded stream of the archive, and back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Builds the engine's constant tables (size classes, symbol coder rows and
// flags). Called once at program start; the coders call it too if needed.
void initEngineTables();

// Appends one coded stream for `buffer` (reading mode) to `out`. The buffer's
// contents are consumed; the coder may insert a match-length stream behind it
// in its list, so callers take buffer->next afterwards. Codes in this thread's
// arena, which it sizes to the context's memory first.
void encodeStream(CodingContext& context, std::vector<uint8_t>& out, StreamBuffer* buffer);

// Reads the next coded stream of `archive` into `buffer` (empty, writing mode,
// created with its encoder's maxOrder) and leaves it in reading mode.
void decodeStream(CodingContext& context, StreamBuffer* buffer, FILE* archive);

// Codes `buffer` and the match-length stream the pre-pass may link behind it
// (one after the other, into `out`), then destroys both.
void encodeStreamAndLengths(CodingContext& context, StreamBuffer* buffer, std::vector<uint8_t>& out);
