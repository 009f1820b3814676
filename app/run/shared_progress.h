// The live indicator of codings whose bytes add up to one figure: the pieces
// of one source coded on several workers at once, or the entry t, l or d -c decodes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/stream_settings.h"

class ConsoleLine;

// Shown after `prefix` as the live indicator of `line` (null: nothing is
// shown, as off a terminal), at most four times a second: " 42% 3.1 MB/s
// 0:12 left" while the total is known (never 100% before the end), " 12.3 MB
// 3.1 MB/s" while it is not (standard input).
class SharedProgress {
public:
    SharedProgress(ConsoleLine* line, const std::string& prefix, uint64_t total);
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;

    bool shown() const { return line_ != nullptr; }
    // The figure the bytes count towards (0: not known) and the text before
    // it, for an entry whose header tells them once it is read.
    void describe(const std::string& prefix, uint64_t total);
    // Bytes coded.
    void add(uint64_t bytes);

    // One coding's share (a piece, an entry): the stream coder's progress of
    // its streams counted into the figure, never more than `bytes` (0: no
    // limit), and at its end what is left of `bytes`. Marks are not shown.
    class Share : public StreamProgress {
    public:
        Share(SharedProgress* shared, uint64_t bytes) : shared_(shared), bytes_(bytes) {}
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        void putMark(char) override {}
        bool showsAdvance() const override { return shared_ != nullptr && shared_->shown(); }
        void advance(uint64_t done, uint64_t total) override;

    private:
        SharedProgress* shared_;
        uint64_t bytes_;
        std::mutex mutex_;  // the streams of one coding may run on several workers
        uint64_t reported_ = 0;
        uint64_t streamDone_ = 0;
    };

private:
    using Clock = std::chrono::steady_clock;
    void show();

    ConsoleLine* line_;
    const Clock::time_point start_;
    std::atomic<uint64_t> done_{0};
    std::mutex mutex_;  // the text, the total and the time it was last shown
    std::string prefix_;
    uint64_t total_;
    Clock::time_point lastShown_{};
};
