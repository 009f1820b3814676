// Ceilings of decoded streams.
#include "engine/decode_ceiling.h"

#include "base/stream_buffer.h"
#include "engine/stream_settings.h"

void setCeiling(StreamBuffer* buffer, int64_t bytes) {
    if (bytes < 0)
        bytes = 0;
    // kNoCeiling itself would read as "none set" in decodeStream.
    buffer->ceiling = bytes < kNoCeiling ? static_cast<int32_t>(bytes) : kNoCeiling - 1;
}

int64_t genericCeiling(const StreamSettings& settings) {
    if (settings.decodeLength < 0)
        return kNoCeiling;
    return genericStreamCeiling(settings.decodeLength);
}

int64_t genericStreamCeiling(int64_t restoredLength) { return 16 * restoredLength + 0x10000; }
