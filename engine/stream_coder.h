// The stream coder: one StreamBuffer to one coded stream of the archive, and back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class Engine;
struct StreamBuffer;
struct StreamSettings;

// Builds the engine's constant tables (size classes, symbol coder rows and
// flags). Called once at program start; the coders call it too if needed.
void initEngineTables();

// Appends one coded stream for `buffer` (reading mode) to `out`, coded with
// engine `e`. The buffer's contents are consumed; the coder may insert a
// match-length stream behind it in its list, so callers take buffer->next
// afterwards. Codes in the engine's arena, which it sizes to the settings'
// memory first.
void encodeStream(Engine& e, const StreamSettings& settings, std::vector<uint8_t>& out, StreamBuffer* buffer);

// Reads the next coded stream of `archive` into `buffer` (empty, writing mode,
// created with its encoder's maxOrder) with engine `e` and leaves it in reading mode.
void decodeStream(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive);

// Codes `buffer` and the match-length stream the pre-pass may link behind it
// (one after the other, into `out`), then destroys both.
void encodeStreamAndLengths(Engine& e, const StreamSettings& settings, StreamBuffer* buffer,
                            std::vector<uint8_t>& out);

// The same in steps: encodeStream is a StreamEncoding coded to its end in
// pieces of a round (or of the live-progress chunk). Coding a stream in other
// pieces gives the same bytes, so that tests can interleave the codings of
// two engines on one thread.
class StreamEncoding {
public:
    // Starts the model, runs the match pre-pass and writes the method byte.
    StreamEncoding(Engine& e, const StreamSettings& settings, std::vector<uint8_t>& out, StreamBuffer* buffer);
    // Codes up to `symbols` (at least 1) more symbols, never past the end of a
    // round; true once the end of the stream has been coded.
    bool codeSome(uint32_t symbols);
    // After the end: flushes the coder, falls back on the stored form when it
    // is shorter and puts the end mark.
    void finish();

private:
    Engine& e_;
    const StreamSettings& settings_;
    std::vector<uint8_t>& out_;
    StreamBuffer* buffer_;
    size_t start_;       // where the stream begins in `out_`
    int method_;
    uint64_t total_;     // symbols, the end of the stream included
    uint64_t done_ = 0;  // symbols coded so far
    uint32_t roundLeft_;
};

class StreamDecoding {
public:
    // Reads the method byte; a stored stream is read whole at once.
    StreamDecoding(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive);
    // Decodes up to `symbols` (at least 1) more symbols, never past the end of
    // a round; true once the end of the stream has been decoded.
    bool codeSome(uint32_t symbols);
    // After the end: puts the end mark, checks the ceiling, rewinds the buffer
    // and rebuilds a pre-passed stream from its match-length stream.
    void finish();

private:
    Engine& e_;
    const StreamSettings& settings_;
    StreamBuffer* buffer_;
    FILE* archive_;
    int method_;
    bool ended_ = false;
    uint64_t done_ = 0;
    uint32_t roundLeft_;
};
