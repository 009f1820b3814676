// The stream coder: one StreamBuffer to one coded stream of the archive, and back.
#pragma once

#include <cstdio>

struct StreamBuffer;

// Builds the engine's constant tables (size classes, symbol coder rows and
// flags). Called once at program start; the coders call it too if needed.
void initEngineTables();

// Appends one coded stream for `buffer` (reading mode) to `archive`, which is
// open for appending. The buffer's contents are consumed; the coder may insert
// a stream behind it in its list, so callers take buffer->next afterwards.
void encodeStream(FILE* archive, StreamBuffer* buffer);

// Reads the next coded stream of `archive` into `buffer` (empty, writing mode,
// created with its encoder's maxOrder) and leaves it in reading mode.
void decodeStream(StreamBuffer* buffer, FILE* archive);
