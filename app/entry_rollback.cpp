// Rollback of a half-written entry: on fatal errors through the driver, on signals in the handler.
#include "app/entry_rollback.h"

#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

PendingEntry g_pendingEntry;
volatile sig_atomic_t g_hasPendingEntry = 0;
// Copies of the entry's paths: the rollback may run after the caller's strings are gone.
std::string g_archivePath;
std::string g_journalPath;
void (*g_exitCleanup)() = nullptr;

// SIGPIPE and SIGXFSZ are ignored instead (ignoreWriteSignals); the ones that
// dump core are left alone: they come from a fault, not from outside.
const int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

// A terminating signal while an entry is being appended: undo the entry with
// async-signal-safe calls only, then let the signal end the process.
void rollBackAndDie(int signalNumber) {
    if (g_hasPendingEntry) {
        g_hasPendingEntry = 0;
        bool undone = true;
        if (g_pendingEntry.createdHere)
            undone = unlink(g_pendingEntry.archivePath) == 0;
        else
            undone = ftruncate(fileno(g_pendingEntry.archive), g_pendingEntry.lengthBefore) == 0;
        // A journal stays when the archive could not be put back: the next run does it.
        if (undone && g_pendingEntry.journalPath != nullptr)
            unlink(g_pendingEntry.journalPath);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void setEntrySignals(void (*handler)(int)) {
    for (int signalNumber : kTerminatingSignals)
        signal(signalNumber, handler);
}

}  // namespace

const int* terminatingSignals(size_t& count) {
    count = sizeof kTerminatingSignals / sizeof kTerminatingSignals[0];
    return kTerminatingSignals;
}

void ignoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void registerPendingEntry(const PendingEntry& entry) {
    g_pendingEntry = entry;
    g_archivePath = entry.archivePath != nullptr ? entry.archivePath : "";
    g_pendingEntry.archivePath = g_archivePath.c_str();
    if (entry.journalPath != nullptr) {
        g_journalPath = entry.journalPath;
        g_pendingEntry.journalPath = g_journalPath.c_str();
    }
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
    bool undone = true;
    if (g_pendingEntry.createdHere) {
        undone = std::remove(g_pendingEntry.archivePath) == 0;
        std::fclose(g_pendingEntry.archive);
    } else {
        undone = ftruncate(fileno(g_pendingEntry.archive), g_pendingEntry.lengthBefore) == 0;
        std::fclose(g_pendingEntry.archive);
    }
    // The error message follows in any case; a journal stays for the next run
    // when the archive could not be put back.
    if (undone && g_pendingEntry.journalPath != nullptr)
        unlink(g_pendingEntry.journalPath);
}

void setExitCleanup(void (*cleanup)()) { g_exitCleanup = cleanup; }

void cleanUpForExit() {
    rollBackPendingEntry();
    if (g_exitCleanup != nullptr)
        g_exitCleanup();
}
