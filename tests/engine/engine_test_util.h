// Helpers for the engine tests: coding byte vectors through encodeStream/decodeStream with a given order and arena.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

struct StreamBuffer;

// Result of coding one or more streams into a temporary archive and back.
struct EngineRoundTrip {
    Bytes archive;       // every coded stream, in order
    Bytes restored;      // the first stream decoded
    bool consumedExactly = false;  // the decoder stopped at the archive's end
};

// Sets the model order and holds an arena of `megabytes`; fails the test if refused.
void prepareEngine(unsigned megabytes, int order);

// Codes `data` as one stream (maxOrder 128, the given variant) and returns the archive bytes.
Bytes encodeOne(const Bytes& data, int variant = 0, int maxOrder = 128);
// Decodes one stream from `file`, created with `maxOrder`.
Bytes decodeOne(FILE* file, int maxOrder = 128);

// Encodes `data` and decodes it back, checking that exactly the archive was consumed.
EngineRoundTrip roundTripOne(const Bytes& data, int variant = 0, int maxOrder = 128);

// Reads a corpus file by name.
Bytes corpusBytes(const std::string& name);
