// Fuzz target: one coded stream of arbitrary bytes through decodeStream, at
// several model orders, order caps, memory sizes and ceilings.
//
// Input: byte 0 selects the model order (bits 0-2) and the memory (bit 3:
// 48 MB, else 8 MB); byte 1 the buffer's order cap; byte 2 the ceiling, 16
// bytes shifted left by (byte 2 mod 10), so that no input decodes more than
// 8 KiB (enough for the match pre-pass) and most far less; the rest is the coded stream, and whatever follows
// it (a match-length stream).
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    prepareFuzzing();
    static const int32_t kOrders[8] = {2, 3, 4, 6, 12, 16, 32, 128};
    CodingContext context = fuzzContext(kOrders[data[0] & 7], (data[0] & 8) != 0 ? 48 : 8, -1);
    FILE* archive = openMemoryArchive(data + 3, size - 3);
    if (archive == nullptr)
        return 0;
    StreamBuffer* buffer = new StreamBuffer(1024, kOrders[data[1] & 7], nullptr);
    setCeiling(buffer, int64_t{16} << (data[2] % 10));
    try {
        decodeStream(context, buffer, archive);
    } catch (const FatalError& error) {
        noteFatalError(error);  // damage ends in the fatal error: the expected way out
    }
    delete buffer;
    std::fclose(archive);
    return 0;
}
