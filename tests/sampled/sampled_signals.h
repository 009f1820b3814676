// Generated test signals for the sampled-data trick: sine waves, sawtooth, prose.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

// `frames` frames of `channels` interleaved unsigned 8-bit sine samples
// (channel c has its own frequency), around 128 with amplitude `amplitude`.
Bytes sineBytes(size_t frames, int channels, double amplitude = 100.0);

// `frames` frames of `channels` interleaved signed 16-bit little-endian sine
// samples with a little deterministic noise.
Bytes sineWords(size_t frames, int channels, double amplitude = 12000.0);

// The bytes 0, 1, ..., 255, 0, 1, ... (n of them).
Bytes sawtooth(size_t n);

// English prose of at least n bytes (cut to n).
Bytes prose(size_t n);

// `data` without its first `k` bytes.
Bytes dropFront(const Bytes& data, size_t k);

// Integer-only generators: the independent models that worked out the fixed
// vectors reproduce these inputs exactly.
// Byte random walks, `channels` interleaved, steps -3..3.
Bytes walkBytes(size_t n, int channels, uint32_t seed);
// Signed 16-bit little-endian walks with a drifting step, 1 or 2 channels.
Bytes walkWords(size_t frames, int channels, uint32_t seed);
// Smoother signed 16-bit signals: the acceleration drifts by up to `jerk`.
Bytes smoothWords(size_t frames, int channels, uint32_t seed, int jerk);
// Words mostly in the tagged range 0x1800..0x1FFF, some with tag 3 or 1.
Bytes taggedWords(size_t n, uint32_t seed);
