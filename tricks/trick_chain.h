// The trick chain: selects the reversible transform of an entry's data and undoes it.
#pragma once

#include <cstdio>

struct StreamBuffer;

// Reads the trick number from `trickText` (may be null), appends it to the
// current header stream and runs that trick's encoder, which replaces `list`
// (a one-buffer list with the data in reading mode) by its output list.
void encodeTrickChain(const char* trickText, StreamBuffer*& list);

// Reads the trick number from the current header stream, decodes that
// trick's streams from `archive` and returns the restored data (reading mode).
StreamBuffer* decodeTrickChain(FILE* archive);
