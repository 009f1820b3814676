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
