// Match pre-pass: long repeats replaced by a marker byte before modelling, and their rebuild.
#pragma once

#include <cstdint>
#include <cstdio>

class Engine;
struct StreamSettings;
struct StreamBuffer;

// Tries the pre-pass on `buffer` (reading mode, right after engine `e` started
// its model; the pass uses the engine's match table). `streamOrder` is the
// order the stream is modelled with; `scratch` and `scratchBytes` are the idle
// gap of model memory. Returns 0x80 when the buffer was rewritten and its
// match-length stream linked right behind it, 0 when nothing changed.
int matchPrepass(Engine& e, StreamBuffer* buffer, int streamOrder, uint8_t* scratch, uint64_t scratchBytes);

// Decodes the match-length stream that follows in `archive` with engine `e`
// and rebuilds the contents of `buffer` (reading mode, the decoded pre-pass
// output) as they were before the pre-pass. `streamOrder` is that of the
// stream just decoded; `scratch`/`scratchBytes` is the whole of model memory,
// idle by then.
void matchRestore(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive,
                  int streamOrder, uint8_t* scratch, uint64_t scratchBytes);
