// The coding context that tests code in, outside any archive entry.
#pragma once

#include <cstdio>

#include "tests/support/test_context.h"
#include "tricks/coding_context.h"

class Engine;
struct AllocatorState;
struct ModelState;
struct StreamBuffer;

// The engine the tests code with (and whose state they inspect), one for the whole test program.
Engine& testEngine();
// Its allocator and model records.
AllocatorState& testUnits();
ModelState& testModel();

// One context for the whole test program: the model order the test set, the
// header stream it made current, and the test engine, whose arena size it
// takes each time (so that coding never resizes what a test prepared).
CodingContext& testContext();

// Codes one buffer (and the match-length stream it may get) to the end of `archive`.
void encodeStreamToFile(FILE* archive, StreamBuffer* buffer);
