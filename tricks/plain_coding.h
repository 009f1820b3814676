// Trick 0: the data coded as they are, in one stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tricks/trick_interface.h"

// Trick decoder: one stream, exactly the restored length.
StreamBuffer* decodePlain(CodingContext& context, FILE* archive, const ChainCalls& chain);

// The most bytes that stream may decode to: the restored length itself.
int64_t plainStreamCeiling(int64_t restoredLength);
