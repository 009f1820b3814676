// The sampled-data trick: samples replaced by residuals of an adaptive predictor.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/trick_parameter.h"
#include "tricks/trick_interface.h"

// The mode: 0 any layout, 1 never the text layout; 0 by default.
constexpr TrickParameterRange kSampledModeRange{0, 1, 0};

// Trick encoder: reads the mode parameter (0..1; 1 forbids the text layout) at
// `text`, detects the data's layout, appends its header byte to the current
// header stream and rewrites the head buffer of `list` in place (residuals or
// tagged words; the buffer keeps its place, variant and order cap 128), or hands
// text to the text trick through `chain`. Returns the text position after the parameter.
const char* encodeSampled(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls& chain);

// Trick decoder: reads the header byte from the current header stream, decodes
// the streams from `archive` and returns the restored data (reading mode).
// A header byte that the encoder never writes is a fatal error.
StreamBuffer* decodeSampled(CodingContext& context, FILE* archive, const ChainCalls& chain);

// The most bytes the trick's stream may decode to for `restoredLength` bytes:
// residuals replace the samples in place, while the tagged layouts write 3
// bytes per 2-byte word and copy a leading and a trailing odd byte, at most
// L + L / 2 + 2. (Text goes to the text trick, with its own ceiling.)
int64_t sampledStreamCeiling(int64_t restoredLength);
