// One live figure for the bytes that several codings add up.
#include "app/run/shared_progress.h"

#include <cstdio>

#include "base/console_line.h"

namespace {

constexpr double kMinimumInterval = 0.25;  // seconds between two updates

}  // namespace

SharedProgress::SharedProgress(ConsoleLine* line, const std::string& prefix, uint64_t total)
    : line_(line), start_(Clock::now()), prefix_(prefix), total_(total) {}

// Bytes already counted and the start time stay as they are; the lock keeps show() from pairing
// the new prefix with the old total.
void SharedProgress::describe(const std::string& prefix, uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_ = prefix;
    total_ = total;
}

void SharedProgress::add(uint64_t bytes) {
    done_.fetch_add(bytes);
    show();
}

void SharedProgress::show() {
    if (line_ == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    char figures[64];
    std::string text;
    {
        // lastShown_ is tested and updated under one lock, so of several workers arriving together
        // one draws and the rest return. A worker whose time was taken before the last update gets
        // a negative difference and returns too.
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::chrono::duration<double>(now - lastShown_).count() < kMinimumInterval)
            return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const uint64_t done = done_.load();
        const double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0;
        if (total_ > 0) {
            const uint64_t shown = done < total_ ? done : total_;
            unsigned percent = static_cast<unsigned>(100 * shown / total_);
            if (percent > 99)
                percent = 99;
            const double left = rate > 0 ? static_cast<double>(total_ - shown) / 1e6 / rate : 0;
            const unsigned long leftSeconds = static_cast<unsigned long>(left + 0.5);
            std::snprintf(figures, sizeof figures, " %u%% %.1f MB/s %lu:%02lu left", percent, rate,
                          leftSeconds / 60, leftSeconds % 60);
        } else {
            std::snprintf(figures, sizeof figures, " %.1f MB %.1f MB/s", static_cast<double>(done) / 1e6, rate);
        }
        text = prefix_ + figures;
    }
    line_->showIndicator(text);
}

// Tops the share up to its full size: with 1000 bytes of which the streams reported 700, 300 are
// added here. With bytes_ 0 there is nothing to top up.
SharedProgress::Share::~Share() {
    if (shared_ != nullptr && reported_ < bytes_)
        shared_->add(bytes_ - reported_);
}

void SharedProgress::Share::advance(uint64_t done, uint64_t) {
    if (shared_ == nullptr)
        return;
    uint64_t step = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A call with 0 starts a stream; the others say how far it has come.
        if (done <= streamDone_) {
            streamDone_ = done;
            return;
        }
        // Turns the stream's running count into an increment: with bytes_ 1000, calls of 0, 400
        // and 900 add 400 and 500; the next stream's 0 and 300 add just the last 100.
        step = done - streamDone_;
        streamDone_ = done;
        // A trick's streams may hold more symbols than the coding's bytes.
        if (bytes_ > 0 && reported_ + step > bytes_)
            step = bytes_ - reported_;
        reported_ += step;
    }
    // Runs after the share's mutex is released, so that it is not held while add() takes the
    // shared mutex and draws.
    if (step > 0)
        shared_->add(step);
}
