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

// Codes every buffer of `list` in order with encodeStream, taking each
// successor only after its predecessor was coded (a match-length stream may
// have been linked in), and destroys the buffers as it goes.
void encodeStreamList(FILE* archive, StreamBuffer* list);
