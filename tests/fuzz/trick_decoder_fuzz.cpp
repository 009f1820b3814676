// Fuzz target: the trick chain's decoders behind a header stream that holds
// valid entry fields, with the trick bytes and the data streams from the input.
//
// Input: byte 0 gives the number of trick bytes (bits 0-3) and the model order
// (bits 4-6); bytes 1-2 the restored length (12 bits, little-endian, so that
// the ceilings stay small); then the trick bytes, then the entry's coded data streams.
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tests/fuzz/fuzz_support.h"
#include "tricks/trick_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    prepareFuzzing();
    static const int32_t kOrders[8] = {2, 3, 4, 6, 12, 16, 32, 128};
    const size_t trickBytes = data[0] & 15;
    if (size < 3 + trickBytes)
        return 0;
    const int64_t length = data[1] | ((data[2] & 15) << 8);
    CodingContext context = fuzzContext(kOrders[(data[0] >> 4) & 7], 8, length);
    StreamBuffer* header = new StreamBuffer(1024, 2, nullptr);
    header->putBlock(data + 3, static_cast<int32_t>(trickBytes));
    header->trimAndRewind();
    context.header = header;
    FILE* archive = openMemoryArchive(data + 3 + trickBytes, size - 3 - trickBytes);
    if (archive == nullptr) {
        delete header;
        return 0;
    }
    try {
        delete decodeTrickChain(context, archive);
    } catch (const FatalError& error) {
        noteFatalError(error);  // damage ends in the fatal error: the expected way out
    }
    delete header;
    std::fclose(archive);
    return 0;
}
