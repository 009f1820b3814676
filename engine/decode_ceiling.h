// Ceilings of decoded streams: the most bytes a damaged archive can make a decoder produce.
#pragma once

#include <cstdint>

struct StreamSettings;
struct StreamBuffer;

// Sets the most bytes `buffer` may hold (clamped to what a buffer can hold;
// a negative value counts as 0). decodeStream stops with "damaged archive"
// (ErrorText::pastCeiling) as soon as a stream passes the ceiling of the buffer it decodes into, and
// the buffer never grows past it.
void setCeiling(StreamBuffer* buffer, int64_t bytes);

// The ceiling decodeStream gives a buffer whose decoder set none: 16 times
// the settings' decodeLength plus 64 KiB, or none while encoding. Each trick
// sets tighter ceilings from the largest sizes its encoder can produce; this
// one only keeps a decoder that sets none within a small multiple of the
// length the header states.
int64_t genericCeiling(const StreamSettings& settings);
// That ceiling for a restored length: 16 times it plus 64 KiB.
int64_t genericStreamCeiling(int64_t restoredLength);

// Ceiling of the header stream, decoded before any length is known: the 16
// header bytes, a name of up to 511 bytes and the trick bytes, of which
// segmentation writes 9 per piece; 16 MiB leaves room for about 1.8 million pieces.
constexpr int64_t kHeaderStreamCeiling = int64_t{1} << 24;
