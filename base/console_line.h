// Console lines that keep their order while several workers write them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class LineSequence;

// Text that belongs to one place on the console: an entry's line, or one
// stream's marks within it. While it is the head of its sequence, text goes
// straight through (to its parent, or to standard output, flushed at once);
// otherwise it waits in memory until the lines before it are finished.
class ConsoleLine {
public:
    void write(const std::string& text);
    void put(char c) { write(std::string(1, c)); }
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Blocks until this line is at the head of its sequence and of every
    // enclosing one: everything before it on the console has been printed.
    void waitUntilHead();
    // Everything that was written, for a line that is kept (never printed).
    std::string keptText() const { return pending_; }
    // Live progress after the line's text: shown only while this line goes
    // straight to the console, replaced by the next call and erased (with
    // backspaces and an erase to the end of the line, so for a terminal only)
    // before any other text reaches the console, so that it is never part of
    // what the line finally reads.
    void showIndicator(const std::string& text);

private:
    friend class LineSequence;
    // With the console lock held: forward or hold `text`.
    static void writeLocked(ConsoleLine* line, const std::string& text);
    bool isVisibleLocked() const;
    // True when text written to this line now reaches standard output at once.
    bool forwardsLocked() const;
    LineSequence* sequence_ = nullptr;
    size_t index_ = 0;
    bool finished_ = false;
    std::string pending_;
};

// A run of lines printed in index order: each becomes visible once every line
// before it is finished. With `parent` null the lines go to standard output;
// `keep` makes every line a private buffer that is never printed (used when
// only the best of several codings is shown).
class LineSequence {
public:
    LineSequence(ConsoleLine* parent, size_t count, bool keep = false);
    ~LineSequence();
    LineSequence(const LineSequence&) = delete;
    LineSequence& operator=(const LineSequence&) = delete;

    ConsoleLine* line(size_t index) { return lines_[index].get(); }
    // Adds a line after the last (for runs whose number of lines is not known
    // at the start); it is at once the head when every line before is finished.
    ConsoleLine* add();
    size_t size() const { return lines_.size(); }
    // Marks a line done; the lines after it that are done already follow it out.
    void finish(size_t index);

private:
    friend class ConsoleLine;
    void forwardLocked(const std::string& text);
    ConsoleLine* parent_;
    bool keep_;
    size_t head_ = 0;
    std::vector<std::unique_ptr<ConsoleLine>> lines_;
};

// Where console text goes (set once, before any is written): standard
// output; standard error, while standard output carries an archive or
// restored data; or nowhere (a quiet filter: only errors are shown).
enum class ConsoleOutput { standardOutput, standardError, quiet };
void setConsoleOutput(ConsoleOutput output);
ConsoleOutput consoleOutput();

// Writes to the console (standard output unless set otherwise) under the
// console lock and flushes.
void writeConsole(const std::string& text);
// Takes the live indicator off the console line, for a run that ends or goes
// on with nothing more to print (d -c between entries).
void eraseLiveIndicator();
// Writes to standard error under the console lock (standard output is flushed
// first, so the two streams interleave as they were written).
void writeErrorConsole(const std::string& text);
