// The sampled-data trick: samples replaced by residuals of an adaptive predictor.
#pragma once

#include <cstdio>

struct StreamBuffer;

// Trick encoder: reads the mode parameter at `text`, detects the data's layout
// and replaces the head buffer of `list` by its residual streams (or hands text
// to the text trick). Returns the text position after the parameter.
const char* encodeSampled(const char* text, StreamBuffer*& list);

// Trick decoder: reads the header byte from the current header stream, decodes
// the streams from `archive` and returns the restored data (reading mode).
StreamBuffer* decodeSampled(FILE* archive);
