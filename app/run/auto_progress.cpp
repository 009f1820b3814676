// Percentages and time left for the stages of -a on the entry's live line.
#include "app/run/auto_progress.h"

#include <cstdio>

#include "base/console_line.h"

namespace {

constexpr double kMinimumInterval = 0.25;  // seconds between two updates
constexpr size_t kLongestText = 48;        // the stage's words shown at most

// The progress of the coding on this thread: where its calls go, what they
// reported in the current scope, and how far the current stream had come.
thread_local AutoProgress* t_progress = nullptr;
thread_local uint64_t t_reported = 0;
thread_local uint64_t t_streamDone = 0;

}  // namespace

void AutoProgress::expect(uint64_t bytes) { planned_.fetch_add(bytes); }

void AutoProgress::begin(const std::string& what, uint64_t bytes, uint64_t expected) {
    uint64_t planned = planned_.load();
    while (!planned_.compare_exchange_weak(planned, planned - (expected < planned ? expected : planned) + bytes)) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what.size() > kLongestText ? what.substr(0, kLongestText - 3) + "..." : what;
    }
    show(true);
}

void AutoProgress::add(uint64_t bytes) {
    done_.fetch_add(bytes);
    show(false);
}

void AutoProgress::show(bool force) {
    if (line_ == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!force && std::chrono::duration<double>(now - lastShown_).count() < kMinimumInterval)
            return;
        lastShown_ = now;
        const uint64_t planned = planned_.load();
        const uint64_t done = done_.load();
        double share = planned > 0 ? static_cast<double>(done) / static_cast<double>(planned) : 0;
        if (share > 0.99)
            share = 0.99;
        // A stage whose work turns out larger than expected must not take the figure back.
        if (share < shownShare_)
            share = shownShare_;
        shownShare_ = share;
        char figures[48];
        const double seconds = std::chrono::duration<double>(now - start_).count();
        if (share > 0.01 && seconds >= 1) {
            const unsigned long left = static_cast<unsigned long>(seconds * (1 - share) / share + 0.5);
            std::snprintf(figures, sizeof figures, ": %u%% %lu:%02lu left", static_cast<unsigned>(100 * share),
                          left / 60, left % 60);
        } else {
            std::snprintf(figures, sizeof figures, ": %u%%", static_cast<unsigned>(100 * share));
        }
        text = " " + what_ + figures;
    }
    line_->showIndicator(text);
}

AutoProgress::Scope::Scope(AutoProgress* progress, uint64_t bytes)
    : saved_(t_progress), savedReported_(t_reported), savedStream_(t_streamDone), bytes_(bytes) {
    t_progress = progress;
    t_reported = 0;
    t_streamDone = 0;
}

AutoProgress::Scope::~Scope() {
    if (t_progress != nullptr && t_reported < bytes_)
        t_progress->add(bytes_ - t_reported);
    t_progress = saved_;
    t_reported = savedReported_;
    t_streamDone = savedStream_;
}

namespace {

// Live progress of the codings in a Scope, to the AutoProgress of this thread.
class ScopeProgress : public StreamProgress {
public:
    void putMark(char) override {}
    bool showsAdvance() const override { return true; }
    void advance(uint64_t done, uint64_t total) override;
};

}  // namespace

void ScopeProgress::advance(uint64_t done, uint64_t) {
    if (t_progress == nullptr)
        return;
    // A call with 0 starts a stream; the others say how far it has come.
    if (done == 0) {
        t_streamDone = 0;
        return;
    }
    if (done > t_streamDone) {
        t_progress->add(done - t_streamDone);
        t_reported += done - t_streamDone;
        t_streamDone = done;
    }
}

StreamProgress* AutoProgress::hook() {
    static ScopeProgress progress;
    return &progress;
}
