// Rollback of an archive entry that is being appended, on errors and on signals.
#pragma once

#include <cstddef>
#include <cstdio>

// An archive entry that is being appended (the paths are copied when it is
// registered). While one is registered, a fatal
// error or a terminating signal cuts the archive back to `lengthBefore`, or
// removes it when this run created it, so that a half-written entry never
// spoils the entries after it; the append's journal goes with it.
struct PendingEntry {
    FILE* archive = nullptr;
    const char* archivePath = nullptr;
    const char* journalPath = nullptr;  // removed once the archive is back as it was
    long lengthBefore = 0;
    bool createdHere = false;
};

void registerPendingEntry(const PendingEntry& entry);
void clearPendingEntry();

// Undoes the registered entry, if any (the driver calls it before exiting on an error).
void rollBackPendingEntry();

// A cleanup step run on every failing exit (the terminal mode of the overwrite prompt uses it).
void setExitCleanup(void (*cleanup)());
// Rolls back the pending entry and runs the cleanup step.
void cleanUpForExit();

// The signals that end the process by default and can be caught: each one
// rolls back a pending entry (and puts the terminal back) before it ends the process.
const int* terminatingSignals(size_t& count);

// At the start of a run: a closed standard output (SIGPIPE) and the file-size
// limit (SIGXFSZ) no longer end the process; the write that meets them fails
// instead and takes the fatal-error path, which rolls back. Output to a
// closed standard output is simply lost.
void ignoreWriteSignals();
