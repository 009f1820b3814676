// Coding an entry's stream list with the header stream last, so that its
// trailer's index record can state the coded length of the data streams.
#pragma once

#include <cstdint>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Codes an entry's stream list, the header stream first in the list: the data
// streams (every buffer after the header stream) are coded first, then the
// header stream with its index record sealed to their coded length
// (sealedHeaderStream); `out` gets them in the archive's order, the header
// stream first, and the buffers are destroyed. A header stream without the
// index record's placeholder is coded as it is. The console line shows the
// marks in the archive's order too.
void encodeEntryStreams(CodingContext& context, StreamBuffer* list, std::vector<uint8_t>& out);
