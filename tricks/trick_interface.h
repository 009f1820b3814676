// What every trick implements and what it may ask of the trick chain: the one header a trick shares with the chain.
#pragma once

#include <cstdio>

struct CodingContext;
struct StreamBuffer;

// Trick numbers as they stand in the header stream and in a trick text.
enum TrickNumber {
    kTrickNone = 0,
    kTrickSegmentation = 1,
    kTrickText = 2,
    kTrickExecutable = 3,
    kTrickSampled = 4,
    kTrickRecordReversal = 5,
};

// A trick hands data on to another trick, or to the whole chain again, only
// through these calls, which the chain passes to every encoder and decoder:
// so no trick links or includes another, and the chain alone knows them all.
struct ChainCalls {
    // Runs the encoder of trick `trick` on `list` with its parameters at
    // `text`, writing no trick number (the calling trick's own header bytes
    // say what follows). Returns the text position after the parameters.
    const char* (*encodeWith)(CodingContext& context, int trick, const char* text, StreamBuffer*& list);
    // The decoder of trick `trick`, for data that encodeWith coded.
    StreamBuffer* (*decodeWith)(CodingContext& context, int trick, FILE* archive);
    // The whole chain: the trick number read from `text` into the header
    // stream, then that trick (encodeTrickChain, decodeTrickChain).
    void (*encodeChain)(CodingContext& context, const char* text, StreamBuffer*& list);
    StreamBuffer* (*decodeChain)(CodingContext& context, FILE* archive);
};

// A trick's encoder. It receives the trick text just after the trick number's
// character and `list`, a list whose head holds the data in reading mode. It
// reads its parameters from the text, appends to the header stream of
// `context` what its decoder needs, and replaces the head of `list` by its
// output streams (each trimmed, with the order cap it is to be coded under).
// Returns the text position after its parameters.
using TrickEncodeFunction = const char* (*)(CodingContext& context, const char* text, StreamBuffer*& list,
                                     const ChainCalls& chain);

// A trick's decoder. It reads back exactly the header bytes its encoder
// appended and the coded streams its encoder listed, from `archive` in the
// same order, and returns the restored data in reading mode.
using TrickDecodeFunction = StreamBuffer* (*)(CodingContext& context, FILE* archive, const ChainCalls& chain);
