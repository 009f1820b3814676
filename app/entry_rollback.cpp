// Rollback of a half-written entry: on fatal errors through the driver, on signals in the handler.
#include "app/entry_rollback.h"

#include <signal.h>
#include <unistd.h>

namespace {

PendingEntry g_pendingEntry;
volatile sig_atomic_t g_hasPendingEntry = 0;
void (*g_exitCleanup)() = nullptr;

// Ctrl-C or a termination signal while an entry is being appended: undo the
// entry with async-signal-safe calls only, then let the signal end the process.
void rollBackAndDie(int signalNumber) {
    if (g_hasPendingEntry) {
        g_hasPendingEntry = 0;
        if (g_pendingEntry.createdHere) {
            unlink(g_pendingEntry.archivePath);
        } else if (ftruncate(fileno(g_pendingEntry.archive), g_pendingEntry.lengthBefore) != 0) {
            // Nothing more can be done inside a signal handler.
        }
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void setEntrySignals(void (*handler)(int)) {
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
    signal(SIGHUP, handler);
}

}  // namespace

void registerPendingEntry(const PendingEntry& entry) {
    g_pendingEntry = entry;
    g_hasPendingEntry = 1;
    setEntrySignals(rollBackAndDie);
}

void clearPendingEntry() {
    g_hasPendingEntry = 0;
    setEntrySignals(SIG_DFL);
}

void rollBackPendingEntry() {
    if (!g_hasPendingEntry)
        return;
    g_hasPendingEntry = 0;
    std::fflush(g_pendingEntry.archive);
    if (g_pendingEntry.createdHere) {
        std::fclose(g_pendingEntry.archive);
        std::remove(g_pendingEntry.archivePath);
    } else {
        if (ftruncate(fileno(g_pendingEntry.archive), g_pendingEntry.lengthBefore) != 0) {
            // Nothing more can be done here; the error message still follows.
        }
        std::fclose(g_pendingEntry.archive);
    }
}

void setExitCleanup(void (*cleanup)()) { g_exitCleanup = cleanup; }

void cleanUpForExit() {
    rollBackPendingEntry();
    if (g_exitCleanup != nullptr)
        g_exitCleanup();
}
