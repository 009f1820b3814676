// The sampled-data trick: samples replaced by residuals of an adaptive predictor.
#pragma once

#include <cstdio>

struct CodingContext;
struct StreamBuffer;

// Trick encoder: reads the mode parameter (0..1; 1 forbids the text layout) at
// `text`, detects the data's layout, appends its header byte to the current
// header stream and rewrites the head buffer of `list` in place (residuals or
// tagged words; the buffer keeps its place, variant and order cap 128), or hands
// text to the text trick. Returns the text position after the parameter.
const char* encodeSampled(CodingContext& context, const char* text, StreamBuffer*& list);

// Trick decoder: reads the header byte from the current header stream, decodes
// the streams from `archive` and returns the restored data (reading mode).
// A header byte that the encoder never writes is a fatal error.
StreamBuffer* decodeSampled(CodingContext& context, FILE* archive);
