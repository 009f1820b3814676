// Temporary-archive harness for stream and trick tests.
#include "tests/support/stream_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"

// Takes one block of data through the stream coder and back without the driver. The bytes become a
// StreamBuffer, an encoder callback turns that into a stream list, the list is coded behind its
// header stream into a temporary file, and a decoder callback rebuilds the data from there.
// Current header, model order and arena live in the shared test context and engine, so round trips
// must run one after another.
StreamBuffer* bufferFromBytes(const Bytes& data) {
    StreamBuffer* buffer = new StreamBuffer(0, 128, nullptr);
    buffer->reset(static_cast<int32_t>(data.size()));
    if (!data.empty())
        std::memcpy(buffer->begin(), data.data(), data.size());
    return buffer;
}

Bytes bytesFromBuffer(const StreamBuffer* buffer) {
    return Bytes(buffer->begin(), buffer->begin() + buffer->capacity);
}

FILE* fileFromBytes(const Bytes& data) {
    FILE* file = std::tmpfile();
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), file);
    std::rewind(file);
    return file;
}

Bytes bytesFromFile(FILE* file) {
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::rewind(file);
    Bytes data(static_cast<size_t>(length));
    if (length > 0 && std::fread(data.data(), 1, data.size(), file) != data.size())
        data.clear();
    return data;
}

Bytes encodeStreamList(StreamBuffer* list) {
    Bytes bytes;
    while (list != nullptr) {
        // Taken before the call, because coding destroys the buffer and its next pointer with it.
        StreamBuffer* following = list->next;
        encodeStreamAndLengths(testEngine(), testContext(), list, bytes);
        list = following;
    }
    return bytes;
}

TrickRoundTrip roundTripThroughArchive(const Bytes& data, const TrickEncoder& encode, const TrickDecoder& decode,
                                       unsigned megabytes, int order) {
    TrickRoundTrip result{};
    testContext().modelOrder = order;
    EXPECT_TRUE(testEngine().holdArena(megabytes));

    StreamBuffer* header = new StreamBuffer(1024, 2, nullptr);
    testContext().header = header;
    StreamBuffer* list = bufferFromBytes(data);
    encode(list);
    // Ends the encoder's writing: bytesFromBuffer needs reading mode, where capacity is the length
    // of the contents.
    header->trimAndRewind();
    result.header = bytesFromBuffer(header);
    header->next = list;

    FILE* archive = fileFromBytes(encodeStreamList(header));
    // encodeStreamList has destroyed the header buffer, so the context must not go on pointing at
    // it.
    testContext().header = nullptr;
    result.archive = bytesFromFile(archive);
    std::rewind(archive);

    EXPECT_TRUE(testEngine().holdArena(8));
    StreamBuffer* decodedHeader = new StreamBuffer(1024, 2, nullptr);
    testContext().header = decodedHeader;
    decodeStream(testContext(), decodedHeader, archive);
    EXPECT_TRUE(testEngine().holdArena(megabytes));
    testContext().modelOrder = order;
    StreamBuffer* restored = decode(archive);
    result.restored = bytesFromBuffer(restored);
    // One byte left unread by the decoder is enough to make this false.
    result.consumedExactly = std::fgetc(archive) == EOF;
    delete restored;
    delete decodedHeader;
    testContext().header = nullptr;
    std::fclose(archive);
    return result;
}
