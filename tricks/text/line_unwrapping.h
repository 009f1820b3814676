// Line unwrapping: line breaks inside paragraphs replaced by spaces, the breaks recorded in a side stream.
#pragma once

#include <cstdio>

struct CodingContext;
struct StreamBuffer;
struct LineState;

// Consumes `text` and returns the unwrapped text with the line side stream
// (maxOrder 3, variant 127) linked directly behind it. Adapts state.lineWidth
// and state.widthBias as it goes. With state.crlf above 1 the text is returned unchanged.
StreamBuffer* unwrapLines(LineState& state, StreamBuffer* text);
// Decodes the next coded stream of `archive` as the line side stream and
// restores the line breaks of `unwrapped` (consumed).
StreamBuffer* rewrapLines(CodingContext& context, LineState& state, StreamBuffer* unwrapped, FILE* archive);
// The same with the side stream given (reading mode; consumed). Side-stream
// data that cannot come from the encoder is the fatal error "damaged line stream".
StreamBuffer* rewrapLinesWith(LineState& state, StreamBuffer* unwrapped, StreamBuffer* side);
