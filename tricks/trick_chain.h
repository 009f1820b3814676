// The trick chain: selects the reversible transform of an entry's data and undoes it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Reads the trick number from `trickText` (may be null), appends it to the
// header stream of `context` and runs that trick's encoder, which replaces `list`
// (a one-buffer list with the data in reading mode) by its output list.
void encodeTrickChain(CodingContext& context, const char* trickText, StreamBuffer*& list);

// Reads the trick number from the header stream of `context`, decodes that
// trick's streams from `archive` and returns the restored data (reading mode).
StreamBuffer* decodeTrickChain(CodingContext& context, FILE* archive);

// The tricks -a tries on every file, in order of preference on a tie.
const std::vector<int>& autoTrickCandidates();

// The trick numbers this version codes and decodes, in increasing order.
const std::vector<int>& availableTricks();

// "0, 2, 4, 5": availableTricks() as it is shown in messages.
std::string availableTrickList();
