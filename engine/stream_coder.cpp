// Stream coder (stored form only until the model lands).
#include "engine/stream_coder.h"

#include <cstdint>

#include "app/stream_buffer.h"

void encodeStream(FILE* archive, StreamBuffer* buffer) {
    const uint32_t n = static_cast<uint32_t>(buffer->capacity);
    std::putc(255, archive);
    for (int shift = 0; shift < 32; shift += 8)
        std::putc(static_cast<int>((n >> shift) & 0xFF), archive);
    std::fwrite(buffer->begin(), 1, n, archive);
    std::putc('|', stdout);
}

void decodeStream(StreamBuffer* buffer, FILE* archive) {
    const int method = std::getc(archive);
    if (method == 255) {
        uint32_t n = 0;
        for (int shift = 0; shift < 32; shift += 8)
            n |= static_cast<uint32_t>(std::getc(archive) & 0xFF) << shift;
        for (uint32_t i = 0; i < n; ++i) {
            const int c = std::getc(archive);
            if (c == EOF)
                break;
            buffer->putByte(c);
        }
    }
    std::putc('|', stdout);
    buffer->trimAndRewind();
}
