// Rollback of an archive entry that is being appended, on errors and on signals.
#pragma once

#include <cstdio>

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

// Undoes the registered entry, if any (the driver calls it before exiting on an error).
void rollBackPendingEntry();

// A cleanup step run on every failing exit (the terminal mode of the overwrite prompt uses it).
void setExitCleanup(void (*cleanup)());
// Rolls back the pending entry and runs the cleanup step.
void cleanUpForExit();
