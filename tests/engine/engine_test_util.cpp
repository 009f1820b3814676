// Helpers for the engine tests: one-stream archives through the real stream coder.
#include "tests/engine/engine_test_util.h"

#include <gtest/gtest.h>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tests/support/stream_harness.h"

// These helpers take single streams through the real coder, encoding a byte vector to archive
// bytes and decoding it back. They share one test engine and context, so the order and arena are
// set first and must stay unchanged between encoding and decoding.
void prepareEngine(unsigned megabytes, int order) {
    initEngineTables();
    testContext().modelOrder = order;
    ASSERT_TRUE(testEngine().holdArena(megabytes));
}

Bytes encodeOne(const Bytes& data, int variant, int maxOrder) {
    StreamBuffer* buffer = bufferFromBytes(data);
    buffer->variant = variant;
    buffer->maxOrder = maxOrder;
    return encodeStreamList(buffer);
}

Bytes decodeOne(FILE* file, int maxOrder) {
    StreamBuffer* out = new StreamBuffer(0, maxOrder, nullptr);
    decodeStream(testContext(), out, file);
    Bytes result = bytesFromBuffer(out);
    delete out;
    return result;
}

EngineRoundTrip roundTripOne(const Bytes& data, int variant, int maxOrder) {
    EngineRoundTrip trip;
    trip.archive = encodeOne(data, variant, maxOrder);
    FILE* file = fileFromBytes(trip.archive);
    trip.restored = decodeOne(file, maxOrder);
    // A decoder that stops early leaves the position below the archive size; the extra read then
    // confirms that nothing follows.
    trip.consumedExactly = std::ftell(file) == static_cast<long>(trip.archive.size()) && std::getc(file) == EOF;
    std::fclose(file);
    return trip;
}

Bytes corpusBytes(const std::string& name) { return readFileBytes(corpusDir() + "/" + name); }
