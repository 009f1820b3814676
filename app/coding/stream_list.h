// The streams of one entry: coded in list order, on several workers when the entry has a pool.
#pragma once

#include <cstdint>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Codes every buffer of `list` in list order into `out` and destroys the
// buffers. With a worker pool in the context, the streams are coded at once on
// several workers (each in an arena of the entry's size, so every stream codes
// exactly as it would alone) and their bytes and marks are put in list order.
void encodeStreamList(CodingContext& context, StreamBuffer* list, std::vector<uint8_t>& out);
