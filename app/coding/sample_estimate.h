// Samples of an entry's data for the estimates of -a, and the coded size of a stream list.
#pragma once

#include <cstdint>

struct CodingContext;
struct StreamBuffer;

// The share of an entry's data that -a's estimates code: all of it up to
// kWholeSample bytes; beyond, kWholeSample bytes or one eighth of the data,
// whichever is more (one sixteenth for data beyond kLargeData bytes).
constexpr uint64_t kWholeSample = 128 << 10;
constexpr uint64_t kLargeData = 2 << 20;
double sampleShare(uint64_t length);

// A copy of about `share` (0..1] of `data` in reading mode, with its order
// cap: all of it for a share of 1; otherwise a few chunks of a multiple of
// 4,096 bytes spread evenly over the data, each starting at such a multiple
// (so that records of 2, 4 or 8 bytes keep their alignment), or the first
// bytes alone when the sample is shorter than that.
// Every candidate trick is applied to the same sample, so that their coded
// sizes compare like those of the whole data.
StreamBuffer* sampleData(const StreamBuffer& data, double share);

// What the streams of `list` (left as they are) code to at the context's
// order and memory, each with a fresh model as an entry codes it. The
// context's line and worker pool are not used.
uint64_t codedListSize(CodingContext& context, const StreamBuffer* list);
