// Trick 0: the data coded as they are, in one stream.
#include "tricks/plain_coding.h"

#include <memory>

#include "base/stream_buffer.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"

int64_t plainStreamCeiling(int64_t restoredLength) { return restoredLength; }

StreamBuffer* decodePlain(CodingContext& context, FILE* archive, const ChainCalls&) {
    std::unique_ptr<StreamBuffer> data(new StreamBuffer(0x400000, 128, nullptr));
    // The ceiling has to be set before decodeStream fills the buffer; a negative decodeLength sets
    // none.
    if (context.decodeLength >= 0)
        setCeiling(data.get(), plainStreamCeiling(context.decodeLength));
    decodeStream(context, data.get(), archive);
    // Ownership passes to the caller only here, so an exception thrown while decoding still frees
    // the buffer.
    return data.release();
}
