// The live line of -a: what is being weighed or coded, with a percentage and the time left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/stream_settings.h"

class ConsoleLine;

// The work of one -a choice in stages, each planned in bytes to code. The
// text is shown as the live indicator of the entry's line (at most four
// times a second): " weighing -t2 -o8 -o16: 37% 0:08 left". Without a line
// nothing is shown, so that output without a terminal stays as it is.
class AutoProgress {
public:
    explicit AutoProgress(ConsoleLine* line) : line_(line), start_(Clock::now()) {}
    AutoProgress(const AutoProgress&) = delete;
    AutoProgress& operator=(const AutoProgress&) = delete;

    bool shown() const { return line_ != nullptr; }
    // Adds the expected bytes of the stages still to come (replaced stage by
    // stage as each begins and its work is known).
    void expect(uint64_t bytes);
    // A stage begins: `what` is shown, `bytes` of work replace `expected` of the expectation.
    void begin(const std::string& what, uint64_t bytes, uint64_t expected);
    // Bytes of the current stage that are done.
    void add(uint64_t bytes);

    // Routes the stream coder's progress calls of this thread to `progress`
    // (null: none) while the scope lasts; at its end the rest of `bytes`
    // that the calls did not report is counted as done.
    class Scope {
    public:
        Scope(AutoProgress* progress, uint64_t bytes);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AutoProgress* saved_;
        uint64_t savedReported_;
        uint64_t savedStream_;
        uint64_t bytes_;
    };
    // The stream coder's progress for codings in a Scope (their marks are not shown).
    static StreamProgress* hook();

private:
    using Clock = std::chrono::steady_clock;
    void show(bool force);

    ConsoleLine* line_;
    Clock::time_point start_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> planned_{0};
    std::mutex mutex_;  // the text, the time it was last shown and the share shown
    std::string what_;
    Clock::time_point lastShown_{};
    double shownShare_ = 0;
};
