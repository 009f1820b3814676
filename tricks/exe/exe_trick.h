// The executable trick: x86 machine code split into 22 streams, tried as 32-bit and then 16-bit code, with the sampled-data trick as the fall-back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tricks/trick_interface.h"

struct ExeFilter;

// Trick encoder. Appends the mode byte (1: 32-bit, 0: 16-bit) and the length
// to the header stream and replaces `list` by streams 1..22, or appends the
// mode byte 2 and hands the data to the sampled-data trick through `chain`
// with an empty trick text. Takes no parameters: returns `text` unchanged.
const char* encodeExe(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls& chain);

// Trick decoder: reads the mode byte from the header stream; mode 2 hands the
// entry to the sampled-data decoder through `chain`, modes 0 and 1 read the
// length and go on in decodeExeStreams. A header stream that ends before the
// mode byte, or a length other than the one being restored, is a fatal error.
StreamBuffer* decodeExe(CodingContext& context, FILE* archive, const ChainCalls& chain);

// The decoder for modes 0 and 1 once the mode byte and the length are read:
// decodes the 22 streams from `archive`, rebuilds the data and returns it
// (reading mode, exactly `length` bytes). Damage ends in the fatal error
// ".EXE integrity check".
StreamBuffer* decodeExeStreams(CodingContext& context, int mode, uint32_t length, FILE* archive);

// One attempt in the filter's mode over `data` (reading mode): the length in
// the header stream, the code scan, the split, the branch test. Returns the
// stream list, or null after withdrawing its five header bytes; `data` is
// left untouched either way (the caller owns it).
StreamBuffer* tryEncode(CodingContext& context, ExeFilter& filter, const StreamBuffer* data);
