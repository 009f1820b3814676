// What the stream coder needs from the coding it is part of: order, memory, ceiling length, cancel flag, progress.
#pragma once

#include <atomic>
#include <cstdint>

// Where the stream coder reports its progress; implemented by the caller that
// shows it (the console line of an entry).
class StreamProgress {
public:
    // A progress mark: '.' after each round of symbols and '|' at the end of
    // a stream; ',' and '\' instead once the model has pruned itself.
    virtual void putMark(char mark) = 0;
    // True when advance() is wanted while a stream is coded (live progress);
    // the coding loop then runs in chunks.
    virtual bool showsAdvance() const = 0;
    // Called at the start of each modelled stream (with 0) and every so many
    // symbols after it, with the symbols coded so far and the stream's length
    // (in decoding, which does not know it, the length the trick restores, an
    // estimate; 0 when that is not known either).
    virtual void advance(uint64_t done, uint64_t total) = 0;

protected:
    ~StreamProgress() = default;
};

struct StreamSettings {
    int32_t modelOrder = 12;   // the entry's model order, 2..128
    uint32_t megabytes = 3072;  // the entry's model memory
    // Decoding: the length that the trick being decoded restores (the entry
    // header's fileLength; a trick that nests the trick chain over a part of
    // the data sets it to that part's length around the nested call). Every
    // decoded stream's ceiling is worked out from it (engine/decode_ceiling.h).
    // -1 while encoding and in tests that decode alone: no ceilings.
    int64_t decodeLength = -1;
    const std::atomic<bool>* cancelled = nullptr;  // set when the run is ending on an error elsewhere
    StreamProgress* progress = nullptr;            // null: no marks, no live progress
};

// Stops the current coding with a fatal error when the run has been cancelled.
void checkCancelled(const StreamSettings& settings);
