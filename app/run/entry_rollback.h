// Undoing an append that did not finish: from its guard on every way out, and from a terminating signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Undoes one append: the archive open at `fd` is cut back to `lengthBefore`,
// or removed when the append created it (`created`), and then its journal
// goes; a journal stays when the archive could not be put back, so that the
// next run does it. Uses async-signal-safe calls only. True when undone.
bool undoAppend(int fd, int64_t lengthBefore, bool created, const char* archivePath, const char* journalPath);

// An append under way that a terminating signal undoes (with undoAppend)
// before the signal ends the process. The guard of the append arms a slot
// before the archive can change and disarms it when it is done; whoever
// disarms first (the guard or the signal handler) does the undoing. While a
// slot is armed the handlers are installed on every terminating signal that
// is not ignored; the handlers in place before are put back once the last
// slot is disarmed.
class ArmedAppend {
public:
    ArmedAppend(int fd, int64_t lengthBefore, bool created, const std::string& archivePath,
                const std::string& journalPath);
    ~ArmedAppend();  // disarms without undoing
    ArmedAppend(const ArmedAppend&) = delete;
    ArmedAppend& operator=(const ArmedAppend&) = delete;

    // Takes the slot back from the signal handler: true when it was still
    // armed (nothing has been undone), false when the handler has it.
    bool disarm();

private:
    int slot_ = -1;
};

// The signals that end the process by default and can be caught: each one
// undoes an armed append (and puts the terminal back, removes a restore's
// temporary file) before it ends the process.
const int* terminatingSignals(size_t& count);

// At the start of a run: a closed standard output (SIGPIPE) and the file-size
// limit (SIGXFSZ) no longer end the process; the write that meets them fails
// instead and takes the fatal-error path, which rolls back. Output to a
// closed standard output is simply lost.
void ignoreWriteSignals();
