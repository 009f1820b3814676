// Record reversal and its inverse.
#include "tricks/records/record_reversal.h"

#include <memory>

#include "base/stream_buffer.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"

namespace {

// Index of the first NUL at or after `from`; the zero trailing border of a
// buffer in reading mode ends the search at the length.
int32_t findNul(const uint8_t* data, int32_t from) {
    while (data[from] != 0)
        ++from;
    return from;
}

// Appends data[from .. to-1] back to front.
void putReversed(StreamBuffer* out, const uint8_t* data, int32_t from, int32_t to) {
    for (int32_t i = to - 1; i >= from; --i)
        out->putByte(data[i]);
}

}  // namespace

StreamBuffer* reverseRecords(const StreamBuffer* input) {
    const int32_t length = input->capacity;
    const uint8_t* data = input->begin();
    // Four times the input is room for most record lists; the buffer grows past it when needed.
    const int64_t expected = static_cast<int64_t>(length) * 4;
    StreamBuffer* out = new StreamBuffer(static_cast<uint32_t>(expected < kMaxFileLength ? expected : kMaxFileLength), 12, nullptr);
    int32_t position = 0;
    while (position < length) {
        const int32_t nul = findNul(data, position);
        putReversed(out, data, position, nul);
        for (uint8_t separatorByte : kRecordSeparator)
            out->putByte(separatorByte);
        position = nul + 1;
    }
    return out;
}

StreamBuffer* restoreRecords(const StreamBuffer* transformed) {
    const int32_t length = transformed->capacity;
    const uint8_t* data = transformed->begin();
    StreamBuffer* out = new StreamBuffer(static_cast<uint32_t>(length / 2), 128, nullptr);
    int32_t position = 0;
    while (position < length) {
        const int32_t nul = findNul(data, position);
        putReversed(out, data, position, nul);
        out->putByte(0);
        position = nul + 12;  // the rest of the separator is not looked at
    }
    return out;
}

const char* encodeRecordReversal(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls&) {
    StreamBuffer* input = list;
    if (input->capacity == 0 || input->begin()[input->capacity - 1] != 0) {
        // The trick number is the last byte of the header stream so far.
        context.header->cursor[-1] = 0;
        return text;
    }
    list = takePlaceOf(reverseRecords(input), input);
    return text;
}

int64_t recordStreamCeiling(int64_t restoredLength) { return 12 * restoredLength; }

StreamBuffer* decodeRecordReversal(CodingContext& context, FILE* archive, const ChainCalls&) {
    std::unique_ptr<StreamBuffer> decoded(new StreamBuffer(0x800000, 12, nullptr));
    // The restored data are never longer than the decoded stream plus one byte.
    if (context.decodeLength >= 0)
        setCeiling(decoded.get(), recordStreamCeiling(context.decodeLength));
    decodeStream(context, decoded.get(), archive);
    StreamBuffer* restored = restoreRecords(decoded.get());
    return takePlaceOf(restored, decoded.release());
}
