// Fatal error routine and the cleanup it performs on the way out.
#include "app/fatal_error.h"

#include <signal.h>

#include <cstdarg>
#include <cstdlib>
#include <unistd.h>

namespace {

PendingEntry g_pendingEntry;
bool g_hasPendingEntry = false;
void (*g_exitCleanup)() = nullptr;

void rollBackPendingEntry() {
    if (!g_hasPendingEntry)
        return;
    g_hasPendingEntry = false;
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

// Ctrl-C or a termination signal while an entry is being appended: undo the
// entry with async-signal-safe calls only, then let the signal end the process.
void rollBackAndDie(int signalNumber) {
    if (g_hasPendingEntry) {
        g_hasPendingEntry = false;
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
    g_hasPendingEntry = true;
    setEntrySignals(rollBackAndDie);
}

void clearPendingEntry() {
    g_hasPendingEntry = false;
    setEntrySignals(SIG_DFL);
}

void setExitCleanup(void (*cleanup)()) { g_exitCleanup = cleanup; }

void exitWithFailure() {
    rollBackPendingEntry();
    if (g_exitCleanup != nullptr)
        g_exitCleanup();
    std::fflush(stdout);
    std::exit(-1);
}

void fatalError(const char* format, ...) {
    std::fputs("\nError: ", stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputs("!\n", stdout);
    exitWithFailure();
}
