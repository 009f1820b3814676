// Space-run coding: runs of spaces between words shrunk to one space, their lengths in a side stream.
#pragma once

#include <cstdio>

struct CodingContext;
struct StreamBuffer;

// Consumes `text` and returns it with the collapsible runs shrunk; the
// space-run side stream (maxOrder 16, variant 127) is linked directly behind.
StreamBuffer* packSpaceRuns(StreamBuffer* text);
// Decodes the next coded stream of `archive` as the space-run side stream and
// restores the runs of `packed` (consumed).
StreamBuffer* unpackSpaceRuns(CodingContext& context, StreamBuffer* packed, FILE* archive);
// The same with the side stream given (reading mode; consumed). A side
// stream that ends before the last collapsed run, or holds more than the
// runs need, is the fatal error "damaged space-run stream".
StreamBuffer* unpackSpaceRunsWith(StreamBuffer* packed, StreamBuffer* side);
