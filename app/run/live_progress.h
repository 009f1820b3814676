// The live indicator at the end of an entry line while a long stream is coded.
#pragma once

#include <cstdint>

struct CodingContext;

// The progress hook of a coding context (set only when standard output is a
// terminal): at most four times a second, shows " 42% 3.1 MB/s 0:12 left"
// (or, when the stream's length is not known, " 12.3 MB 3.1 MB/s") after the
// marks of the context's line; the console erases it before the next mark.
void showLiveProgress(CodingContext& context, uint64_t done, uint64_t total);

// True when standard output is a terminal (checked once).
bool liveProgressWanted();
