// Inputs for the memory exhaustion round trips: the corpus concatenated, and generated mixed data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/test_support.h"

// Every corpus file, in name order, concatenated and repeated up to `length` bytes.
Bytes concatenatedCorpus(size_t length);
// The corpus concatenated with every second byte replaced by noise: every
// order-2 context meets most byte values, so even order 2 fills 48 MB.
Bytes noisyCorpus(size_t length, uint32_t seed);
// Words, numbers, tables, binary noise and long repeats mixed by a fixed seed.
Bytes mixedData(size_t length, uint32_t seed);

// Codes `data` as one stream with model memory `megabytes` and model order
// `order`, decodes it and checks it byte for byte; returns the prunings seen
// while encoding and decoding (they must agree).
uint32_t expectRestoredUnderPressure(const Bytes& data, unsigned megabytes, int order);
