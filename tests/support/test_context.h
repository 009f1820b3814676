// The coding context that tests code in, outside any archive entry.
#pragma once

#include <cstdio>

#include "tests/support/test_context.h"
#include "engine/coding_context.h"

struct StreamBuffer;

// One context for the whole test program: the model order the test set, the
// header stream it made current, and the arena it holds (its size is read
// from the arena each time, so that coding never resizes what a test prepared).
CodingContext& testContext();

// Codes one buffer (and the match-length stream it may get) to the end of `archive`.
void encodeStreamToFile(FILE* archive, StreamBuffer* buffer);
