// The fatal error routine: one line on standard output, then exit code -1.
#pragma once

#include <cstdio>

// Prints "\nError: ", the formatted message and "!\n", then ends the process
// with exit code -1 (255 as the shell sees it). Never returns.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with exit code -1 after cleanup, without a message.
[[noreturn]] void exitWithFailure();

// An archive entry that is being appended. While one is registered, a fatal
// error cuts the archive back to `lengthBefore`, or removes it when this run
// created it, so that a half-written entry never spoils the entries after it.
struct PendingEntry {
    FILE* archive = nullptr;
    const char* archivePath = nullptr;
    long lengthBefore = 0;
    bool createdHere = false;
};

void registerPendingEntry(const PendingEntry& entry);
void clearPendingEntry();

// A cleanup step run on every exit path that goes through this routine
// (the terminal mode of the overwrite prompt uses it).
void setExitCleanup(void (*cleanup)());
