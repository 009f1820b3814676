// The marks and the live progress text on the console line of the streams being coded.
#include "app/run/live_progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/console_line.h"

namespace {

constexpr double kMinimumInterval = 0.25;  // seconds between two updates

}  // namespace

// The two terminal checks are made once per process and kept, while consoleOutput() is read on
// every call, so the answer follows the current console output. Quiet output gives false.
bool liveProgressWanted() {
    static const bool outputIsTerminal = isatty(STDOUT_FILENO) != 0;
    static const bool errorIsTerminal = isatty(STDERR_FILENO) != 0;
    switch (consoleOutput()) {
    case ConsoleOutput::standardOutput:
        return outputIsTerminal;
    case ConsoleOutput::standardError:
        return errorIsTerminal;
    case ConsoleOutput::quiet:
        break;
    }
    return false;
}

void LineProgress::putMark(char mark) {
    if (line_ != nullptr)
        line_->put(mark);
}

void MarksOnLine::putMark(char mark) {
    if (line_ != nullptr)
        line_->put(mark);
}

void LineProgress::advance(uint64_t done, uint64_t total) {
    const Clock::time_point now = Clock::now();
    // A call with 0 marks the start of a stream: it resets both clocks, so the rate covers this
    // stream alone and its first figure waits out the minimum interval.
    if (done == 0) {
        streamStart_ = now;
        lastShown_ = now;
        return;
    }
    if (line_ == nullptr || std::chrono::duration<double>(now - lastShown_).count() < kMinimumInterval)
        return;
    lastShown_ = now;
    const double seconds = std::chrono::duration<double>(now - streamStart_).count();
    const double megabytes = static_cast<double>(done) / 1e6;
    const double rate = seconds > 0 ? megabytes / seconds : 0;
    char text[80];
    if (total > 0) {
        // Without the cap, a stream that outruns its total would make the unsigned total - shown
        // wrap to a huge time left.
        const uint64_t shown = done < total ? done : total;
        const double left = rate > 0 ? static_cast<double>(total - shown) / 1e6 / rate : 0;
        // Adding 0.5 rounds to the nearest second: 20,000,000 of 50,000,000 bytes after 10 s give
        // 2.0 MB/s and 15 s, shown as " 40% 2.0 MB/s 0:15 left".
        const unsigned long leftSeconds = static_cast<unsigned long>(left + 0.5);
        // Never 100% before the end: a decoded stream's length is only an estimate.
        unsigned percent = static_cast<unsigned>(100 * shown / total);
        if (percent > 99)
            percent = 99;
        std::snprintf(text, sizeof text, " %u%% %.1f MB/s %lu:%02lu left", percent, rate, leftSeconds / 60,
                      leftSeconds % 60);
    } else {
        std::snprintf(text, sizeof text, " %.1f MB %.1f MB/s", megabytes, rate);
    }
    line_->showIndicator(text);
}
