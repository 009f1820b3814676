// Ordered console lines: one lock for the whole console, text forwarded or held per line.
#include "base/console_line.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex g_consoleMutex;

// Where console text goes: standard output, unless that carries data (an
// archive or restored data written to a pipe), when it goes to standard
// error, or nowhere for a quiet filter.
ConsoleOutput g_consoleOutput = ConsoleOutput::standardOutput;

FILE* consoleStream() { return g_consoleOutput == ConsoleOutput::standardError ? stderr : stdout; }
std::condition_variable g_headChanged;

// Characters of the live indicator now at the end of the console line.
size_t g_indicatorLength = 0;

void eraseIndicatorLocked() {
    if (g_indicatorLength == 0)
        return;
    const std::string erase = std::string(g_indicatorLength, '\b') + "\x1b[K";
    if (g_consoleOutput != ConsoleOutput::quiet)
        std::fwrite(erase.data(), 1, erase.size(), consoleStream());
    g_indicatorLength = 0;
}

// Off a terminal (a log file, a pipe) entry lines are held until they are
// complete and then written whole, with every backspace already applied, so
// the file reads as the finished lines and holds no backspace.
bool lineAtATime() {
    static const bool outputOffTerminal = isatty(STDOUT_FILENO) == 0;
    static const bool errorOffTerminal = isatty(STDERR_FILENO) == 0;
    return g_consoleOutput == ConsoleOutput::standardError ? errorOffTerminal : outputOffTerminal;
}

// The start of the current entry line, held while the output is not a terminal.
std::string g_heldLine;

void putStdoutLocked(const std::string& text) {
    if (g_consoleOutput != ConsoleOutput::quiet)
        std::fwrite(text.data(), 1, text.size(), consoleStream());
}

void releaseHeldLineLocked() {
    if (g_heldLine.empty())
        return;
    putStdoutLocked(g_heldLine);
    g_heldLine.clear();
}

// Text of the lines of a run's sequence (the entry lines): on a terminal it
// goes out at once; otherwise it is held
// up to the end of its line. A backspace takes back a held character; one
// that has nothing held to take back goes out as it is.
void writeLineTextLocked(const std::string& text) {
    eraseIndicatorLocked();
    if (!lineAtATime()) {
        putStdoutLocked(text);
        std::fflush(consoleStream());
        return;
    }
    for (char c : text) {
        if (c == '\b' && !g_heldLine.empty()) {
            g_heldLine.pop_back();
            continue;
        }
        g_heldLine.push_back(c);
        if (c == '\n')
            releaseHeldLineLocked();
    }
    std::fflush(consoleStream());
}

// Text that must be seen now (a question, a message): what is held of the
// current line goes first, so the order on the console is kept.
void writeStdoutLocked(const std::string& text) {
    eraseIndicatorLocked();
    releaseHeldLineLocked();
    putStdoutLocked(text);
    std::fflush(consoleStream());
}

}  // namespace

void setConsoleOutput(ConsoleOutput output) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleOutput = output;
}

ConsoleOutput consoleOutput() { return g_consoleOutput; }

void writeConsole(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    writeStdoutLocked(text);
}

void eraseLiveIndicator() {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    eraseIndicatorLocked();
    std::fflush(consoleStream());
}

void writeErrorConsole(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    eraseIndicatorLocked();
    releaseHeldLineLocked();
    std::fflush(consoleStream());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void LineSequence::forwardLocked(const std::string& text) {
    if (parent_ == nullptr)
        writeLineTextLocked(text);
    else
        ConsoleLine::writeLocked(parent_, text);
}

LineSequence::LineSequence(ConsoleLine* parent, size_t count, bool keep) : parent_(parent), keep_(keep) {
    lines_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        lines_.emplace_back(new ConsoleLine);
        lines_.back()->sequence_ = this;
        lines_.back()->index_ = i;
    }
}

LineSequence::~LineSequence() = default;

ConsoleLine* LineSequence::add() {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    lines_.emplace_back(new ConsoleLine);
    lines_.back()->sequence_ = this;
    lines_.back()->index_ = lines_.size() - 1;
    return lines_.back().get();
}

void LineSequence::finish(size_t index) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    lines_[index]->finished_ = true;
    // A kept sequence never moves its head or forwards anything; its text stays for keptText().
    if (keep_)
        return;
    while (head_ < lines_.size() && lines_[head_]->finished_) {
        ++head_;
        if (head_ < lines_.size()) {
            ConsoleLine& next = *lines_[head_];
            if (!next.pending_.empty()) {
                forwardLocked(next.pending_);
                next.pending_.clear();
            }
        }
    }
    g_headChanged.notify_all();
}

// The head line of a sequence forwards at once; any other line, a finished
// one and every line of a kept sequence hold their text.
void ConsoleLine::writeLocked(ConsoleLine* line, const std::string& text) {
    LineSequence* sequence = line->sequence_;
    if (sequence == nullptr)
        writeStdoutLocked(text);
    else if (!sequence->keep_ && sequence->head_ == line->index_ && !line->finished_)
        sequence->forwardLocked(text);
    else
        line->pending_ += text;
}

// Climbs through the enclosing sequences and needs the head position at each level. Unlike
// forwardsLocked, it ignores whether lines are kept or finished, since it tells whose turn it is,
// not where text would go.
bool ConsoleLine::isVisibleLocked() const {
    for (const ConsoleLine* line = this; line != nullptr && line->sequence_ != nullptr;
         line = line->sequence_->parent_)
        if (line->sequence_->head_ != line->index_)
            return false;
    return true;
}

bool ConsoleLine::forwardsLocked() const {
    for (const ConsoleLine* line = this; line != nullptr && line->sequence_ != nullptr;
         line = line->sequence_->parent_) {
        const LineSequence* sequence = line->sequence_;
        if (sequence->keep_ || sequence->head_ != line->index_ || line->finished_)
            return false;
    }
    return true;
}

void ConsoleLine::showIndicator(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (!forwardsLocked())
        return;
    eraseIndicatorLocked();
    if (g_consoleOutput != ConsoleOutput::quiet)
        std::fwrite(text.data(), 1, text.size(), consoleStream());
    std::fflush(consoleStream());
    g_indicatorLength = text.size();
}

void ConsoleLine::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    writeLocked(this, text);
}

void ConsoleLine::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up its argument list, so the second one needs its
    // own.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One extra byte takes the terminator, which is cut off again below. A formatting error gives
    // a negative length and so an empty text.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(text.size() - 1);
    write(text);
}

void ConsoleLine::waitUntilHead() {
    std::unique_lock<std::mutex> lock(g_consoleMutex);
    // The predicate is checked again after each wake-up, since finish() notifies the waiters of
    // all sequences.
    g_headChanged.wait(lock, [this] { return isVisibleLocked(); });
}
