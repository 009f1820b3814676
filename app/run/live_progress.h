// The progress of the codings shown on one console line: their marks, and the live indicator after them.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/stream_settings.h"

class ConsoleLine;

// Puts the stream coder's marks (and the tricks') on a console line. With
// `live` (the console is a terminal) it also shows, at most four times a
// second, " 42% 3.1 MB/s 0:12 left" (up to 99%; a decoded stream is measured
// against the length its trick restores; when no length is known, " 12.3 MB
// 3.1 MB/s") after the marks; the console erases it before the next mark. A
// null line shows nothing.
class LineProgress : public StreamProgress {
public:
    LineProgress(ConsoleLine* line, bool live) : line_(line), live_(live) {}
    void putMark(char mark) override;
    bool showsAdvance() const override { return live_; }
    void advance(uint64_t done, uint64_t total) override;

private:
    using Clock = std::chrono::steady_clock;
    ConsoleLine* line_;
    bool live_;
    Clock::time_point streamStart_;  // one stream is coded at a time on a line
    Clock::time_point lastShown_;
};

// The marks of codings on a line of their own (null: not shown), their live
// progress passed on to `live` (null: none): the candidates of a choice, whose
// marks are kept apart until the winner's are shown, while what they code
// still counts on the entry's live line.
class MarksOnLine : public StreamProgress {
public:
    MarksOnLine(ConsoleLine* line, StreamProgress* live) : line_(line), live_(live) {}
    void putMark(char mark) override;
    bool showsAdvance() const override { return live_ != nullptr && live_->showsAdvance(); }
    void advance(uint64_t done, uint64_t total) override { live_->advance(done, total); }

private:
    ConsoleLine* line_;
    StreamProgress* live_;
};

// True when the console (standard output, or standard error while standard
// output carries data) is a terminal.
bool liveProgressWanted();

// True when the progress of `settings` shows the live indicator: a line of
// streams coded inside its line shows it too.
inline bool showsLiveProgress(const StreamSettings& settings) {
    return settings.progress != nullptr && settings.progress->showsAdvance();
}
