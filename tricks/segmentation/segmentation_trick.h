// Trick 1, segmentation: mixed data cut into groups of similar pieces, each
// group coded through the trick chain again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/trick_parameter.h"
#include "tricks/trick_interface.h"

struct Segment;

// The level: 0..9, 5 by default; the search cuts pieces at level + 2.
constexpr TrickParameterRange kSegmentationLevelRange{0, 9, 5};

// Segmentations inside segmentations go at most this deep, on either side.
constexpr int kDeepestSegmentation = 1000;

// Trick encoder: reads the level and the per-group trick texts at `text`,
// searches the groups of the list's head buffer (not empty), writes the total
// length and each group's piece records and trick bytes to the header stream,
// and replaces the head buffer by the concatenation of the groups' stream
// lists, each group coded by the whole chain. Returns the text position after
// its parameters.
const char* encodeSegmentation(CodingContext& context, const char* text, StreamBuffer*& list,
                               const ChainCalls& chain);

// Trick decoder: reads the piece records, restores each group through the
// trick chain and puts its pieces back at their places. A damaged header is
// a fatal error before anything is read or written outside a buffer.
StreamBuffer* decodeSegmentation(CodingContext& context, FILE* archive, const ChainCalls& chain);

// Writes the piece records of `groups` (in their order) with each group's
// trick bytes to the header stream, and returns the concatenated stream lists
// of the groups, whose buffers are filled from `data`.
StreamBuffer* emitGroups(CodingContext& context, const uint8_t* data, const Segment* groups, const ChainCalls& chain);
