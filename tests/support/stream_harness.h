// Codes stream lists through the real stream coder into a temporary archive and back,
// the way an archive entry does, so that tricks can be tested without the driver.
#pragma once

#include <cstdio>
#include <functional>

#include "tests/support/test_support.h"

struct StreamBuffer;

// A new buffer in reading mode holding `data` (maxOrder 128, like a loaded file).
StreamBuffer* bufferFromBytes(const Bytes& data);
// The contents of a buffer in reading mode.
Bytes bytesFromBuffer(const StreamBuffer* buffer);

// A temporary file holding `data`, positioned at its start.
FILE* fileFromBytes(const Bytes& data);
// The whole contents of an open file (its position is left at the end).
Bytes bytesFromFile(FILE* file);

// Encodes every buffer of `list` with encodeStream into a new temporary file,
// destroying the list as the entry writer does; returns the file's bytes.
Bytes encodeStreamList(StreamBuffer* list);

struct TrickRoundTrip {
    Bytes restored;        // what the decoder returned
    Bytes header;          // the header stream's bytes as the encoder left them
    Bytes archive;         // every coded stream, header stream first
    bool consumedExactly;  // the decoder stopped exactly at the end of the archive
};

using TrickEncoder = std::function<void(StreamBuffer*& list)>;
using TrickDecoder = std::function<StreamBuffer*(FILE* archive)>;

// Runs one entry's worth of coding: a fresh header stream (capacity 1024,
// order cap 2) is made current, `encode` turns the data list into its stream
// list, the header stream and the list are coded into a temporary archive
// (model memory `megabytes`, model order `order`); then the header stream is
// decoded in an 8 MB arena, the entry's memory is restored and `decode` reads
// the rest. Fails the current test if memory cannot be had.
TrickRoundTrip roundTripThroughArchive(const Bytes& data, const TrickEncoder& encode, const TrickDecoder& decode,
                                       unsigned megabytes = 96, int order = 12);
