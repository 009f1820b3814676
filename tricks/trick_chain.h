// The trick chain: selects the reversible transform of an entry's data and undoes it.
#pragma once

#include <cstdio>

#include "tricks/trick_interface.h"

// Reads the trick number from `trickText` (may be null), appends it to the
// header stream of `context` and runs that trick's encoder, which replaces `list`
// (a one-buffer list with the data in reading mode) by its output list.
void encodeTrickChain(CodingContext& context, const char* trickText, StreamBuffer*& list);

// Reads the trick number from the header stream of `context`, decodes that
// trick's streams from `archive` and returns the restored data (reading mode).
StreamBuffer* decodeTrickChain(CodingContext& context, FILE* archive);

// The calls the chain hands to every trick: the tricks of the table and the chain itself.
const ChainCalls& trickChainCalls();
