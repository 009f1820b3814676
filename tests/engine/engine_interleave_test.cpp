// Two engines coding two streams on one thread, in alternating pieces: each stream codes and decodes exactly as it does alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "engine/stream_settings.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_support.h"

namespace {

// One stream's coding: its context (order and arena) and its input.
struct StreamCase {
    const char* label;
    int order;
    unsigned megabytes;
    Bytes data;
};

// Text with long repeats: the match pre-pass rewrites it, so the stream uses
// its engine's match table and is followed by a match-length stream.
Bytes repetitiveText() {
    Bytes data;
    const Bytes phrase = bytesOf("the engine owns everything the coder mutates; ");
    const Bytes noise = randomBytes(6000, 11);
    for (int i = 0; i < 40; ++i) {
        data.insert(data.end(), phrase.begin(), phrase.end());
        data.insert(data.end(), noise.begin(), noise.end());
        data.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    return data;
}

// Random letters at order 12 in an 8 MB arena: the model runs out of memory
// and prunes itself.
Bytes prunedText() {
    Bytes data = randomBytes(1200000, 12);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>('0' + (byte & 63));
    return data;
}

StreamSettings contextFor(const StreamCase& c) {
    StreamSettings context;
    context.modelOrder = c.order;
    context.megabytes = c.megabytes;
    return context;
}

// The buffer of a case, in reading mode, as the entry writer hands it over.
StreamBuffer* inputOf(const StreamCase& c) {
    StreamBuffer* buffer = bufferFromBytes(c.data);
    buffer->variant = 5;
    return buffer;
}

// Codes a stream and the match-length stream behind it to `out`.
void encodeAlone(Engine& engine, const StreamSettings& context, StreamBuffer* buffer, Bytes& out) {
    encodeStreamAndLengths(engine, context, buffer, out);
}

// Decodes the coded stream `coded` alone.
Bytes decodeAlone(Engine& engine, const StreamSettings& context, const Bytes& coded) {
    FILE* file = fileFromBytes(coded);
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(0, 128, nullptr));
    decodeStream(engine, context, out.get(), file);
    EXPECT_EQ(std::ftell(file), static_cast<long>(coded.size()));
    std::fclose(file);
    return bytesFromBuffer(out.get());
}

class EngineInterleave : public ::testing::Test {
protected:
    void SetUp() override {
        initEngineTables();
        cases[0] = {"pre-passed text", 6, 48, repetitiveText()};
        cases[1] = {"pruned model", 12, 8, prunedText()};
    }
    StreamCase cases[2];
};

TEST_F(EngineInterleave, TwoStreamsCodedInAlternatePiecesMatchCodingThemInTurn) {
    // In turn, on one engine: the reference bytes.
    Bytes alone[2];
    bool prepassed[2] = {};
    uint32_t prunings[2] = {};
    {
        Engine engine;
        for (int i = 0; i < 2; ++i) {
            const StreamSettings context = contextFor(cases[i]);
            encodeAlone(engine, context, inputOf(cases[i]), alone[i]);
            ASSERT_FALSE(alone[i].empty());
            prepassed[i] = (alone[i][0] & 0x80) != 0 && alone[i][0] != 0xFF;
            prunings[i] = engine.pruneCount();
        }
    }
    // The two cases cover the match table and the pruning.
    ASSERT_TRUE(prepassed[0]) << cases[0].label;
    ASSERT_GT(prunings[1], 0u) << cases[1].label;

    // Interleaved: each on an engine of its own, in pieces of different lengths,
    // so that one stream's pieces end anywhere in the other's.
    Engine engines[2];
    const StreamSettings contexts[2] = {contextFor(cases[0]), contextFor(cases[1])};
    StreamBuffer* buffers[2] = {inputOf(cases[0]), inputOf(cases[1])};
    Bytes together[2];
    {
        StreamEncoding first(engines[0], contexts[0], together[0], buffers[0]);
        StreamEncoding second(engines[1], contexts[1], together[1], buffers[1]);
        bool done[2] = {false, false};
        uint32_t pieces = 0;
        while (!done[0] || !done[1]) {
            if (!done[0])
                done[0] = first.codeSome(997);
            if (!done[1])
                done[1] = second.codeSome(4093);
            ++pieces;
        }
        EXPECT_GT(pieces, 100u);
        first.finish();
        second.finish();
    }
    EXPECT_EQ(engines[1].pruneCount(), prunings[1]);
    // The match-length stream the pre-pass linked behind the first buffer.
    for (int i = 0; i < 2; ++i) {
        StreamBuffer* lengths = buffers[i]->next;
        buffers[i]->next = nullptr;
        delete buffers[i];
        if (lengths != nullptr)
            encodeAlone(engines[i], contexts[i], lengths, together[i]);
    }
    EXPECT_TRUE(together[0] == alone[0]) << cases[0].label;
    EXPECT_TRUE(together[1] == alone[1]) << cases[1].label;
}

TEST_F(EngineInterleave, TwoStreamsDecodedInAlternatePiecesMatchDecodingThemInTurn) {
    Bytes coded[2];
    Bytes decodedAlone[2];
    {
        Engine engine;
        for (int i = 0; i < 2; ++i) {
            const StreamSettings context = contextFor(cases[i]);
            encodeAlone(engine, context, inputOf(cases[i]), coded[i]);
        }
        for (int i = 0; i < 2; ++i) {
            const StreamSettings context = contextFor(cases[i]);
            decodedAlone[i] = decodeAlone(engine, context, coded[i]);
            EXPECT_TRUE(decodedAlone[i] == cases[i].data) << cases[i].label;
        }
    }

    Engine engines[2];
    const StreamSettings contexts[2] = {contextFor(cases[0]), contextFor(cases[1])};
    FILE* files[2] = {fileFromBytes(coded[0]), fileFromBytes(coded[1])};
    std::unique_ptr<StreamBuffer> outputs[2] = {std::unique_ptr<StreamBuffer>(new StreamBuffer(0, 128, nullptr)),
                                                std::unique_ptr<StreamBuffer>(new StreamBuffer(0, 128, nullptr))};
    {
        StreamDecoding first(engines[0], contexts[0], outputs[0].get(), files[0]);
        StreamDecoding second(engines[1], contexts[1], outputs[1].get(), files[1]);
        bool done[2] = {false, false};
        while (!done[0] || !done[1]) {
            if (!done[1])
                done[1] = second.codeSome(1499);
            if (!done[0])
                done[0] = first.codeSome(6007);
        }
        // The first stream's finish decodes its match-length stream and rebuilds it.
        second.finish();
        first.finish();
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::ftell(files[i]), static_cast<long>(coded[i].size())) << cases[i].label;
        std::fclose(files[i]);
        EXPECT_TRUE(bytesFromBuffer(outputs[i].get()) == decodedAlone[i]) << cases[i].label;
    }
}

// Pieces of any length code the same stream: one symbol at a time as well.
TEST(EngineSteps, OneSymbolPiecesCodeTheSameStream) {
    initEngineTables();
    const Bytes data = bytesOf("abracadabra, abracadabra: a stream coded one symbol at a time");
    const StreamCase c = {"short text", 4, 8, data};
    Engine engine;
    const StreamSettings context = contextFor(c);
    Bytes whole;
    encodeAlone(engine, context, inputOf(c), whole);

    Bytes stepped;
    StreamBuffer* buffer = inputOf(c);
    {
        StreamEncoding coding(engine, context, stepped, buffer);
        size_t calls = 1;
        while (!coding.codeSome(1))
            ++calls;
        EXPECT_EQ(calls, data.size() + 1);  // every byte, then the end of the stream
        coding.finish();
    }
    delete buffer;
    EXPECT_TRUE(stepped == whole);
}

}  // namespace
