// What the fuzz targets share: the libFuzzer entry points, in-memory archives and a decoding context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tricks/coding_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Builds the constant tables once (every target calls it first).
void prepareFuzzing();

// A read-only FILE over `size` bytes at `data` (the bytes must outlive it).
FILE* openMemoryArchive(const uint8_t* data, size_t size);

class FatalError;
// Prints the message when NIMBOLT_FUZZ_VERBOSE is set (to see why an input stops).
void noteFatalError(const FatalError& error);

// A decoding context as an entry reader would have it: no console line, no
// workers, the given order and memory, ceilings from `decodeLength`, and the
// one engine that every input of the run is decoded with.
CodingContext fuzzContext(int32_t order, uint32_t megabytes, int64_t decodeLength);
