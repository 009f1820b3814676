// Rollback of a half-written entry: the guard's undo step, and the signal handler that does it for an armed append.
#include "app/run/entry_rollback.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// SIGPIPE and SIGXFSZ are ignored instead (ignoreWriteSignals); the ones that
// dump core are left alone: they come from a fault, not from outside.
const int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
constexpr size_t kSignalCount = sizeof kTerminatingSignals / sizeof kTerminatingSignals[0];

// What the handler needs of an armed append, in fixed storage: the handler
// may neither allocate nor lock. Appends run one at a time; a few slots
// leave room for more.
constexpr int kSlots = 4;
constexpr size_t kPathRoom = 4096;
struct Slot {
    std::atomic<bool> armed{false};
    bool taken = false;  // owned by a guard (under g_mutex)
    int fd = -1;
    int64_t lengthBefore = 0;
    bool created = false;
    char archivePath[kPathRoom];
    char journalPath[kPathRoom];
};
Slot g_slots[kSlots];
std::mutex g_mutex;
int g_takenSlots = 0;
// The dispositions before the first slot was armed, and whether this module replaced them.
struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount];

void undoArmedAndDie(int signalNumber) {
    for (Slot& slot : g_slots)
        if (slot.armed.exchange(false))
            undoAppend(slot.fd, slot.lengthBefore, slot.created, slot.archivePath, slot.journalPath);
    // The signal goes on to what was there before: another cleanup step, or the default end.
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kTerminatingSignals[i] == signalNumber && g_replaced[i]) {
            sigaction(signalNumber, &g_previous[i], nullptr);
            raise(signalNumber);
            return;
        }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void installHandlers() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        g_replaced[i] = false;
        if (sigaction(kTerminatingSignals[i], nullptr, &g_previous[i]) != 0)
            continue;
        // A signal the run was told to ignore (nohup) does not end it: nothing to undo then.
        if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = undoArmedAndDie;
        sigemptyset(&action.sa_mask);
        g_replaced[i] = sigaction(kTerminatingSignals[i], &action, nullptr) == 0;
    }
}

void restoreHandlers() {
    for (size_t i = 0; i < kSignalCount; ++i)
        if (g_replaced[i]) {
            sigaction(kTerminatingSignals[i], &g_previous[i], nullptr);
            g_replaced[i] = false;
        }
}

void copyPath(char (&to)[kPathRoom], const std::string& from) {
    const size_t length = from.size() < kPathRoom - 1 ? from.size() : kPathRoom - 1;
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

}  // namespace

bool undoAppend(int fd, int64_t lengthBefore, bool created, const char* archivePath, const char* journalPath) {
    const bool undone = created ? unlink(archivePath) == 0 : ftruncate(fd, static_cast<off_t>(lengthBefore)) == 0;
    if (undone && journalPath != nullptr && journalPath[0] != '\0')
        unlink(journalPath);
    return undone;
}

ArmedAppend::ArmedAppend(int fd, int64_t lengthBefore, bool created, const std::string& archivePath,
                         const std::string& journalPath) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < kSlots; ++i)
        if (!g_slots[i].taken) {
            slot_ = i;
            break;
        }
    // More appends at once than slots: this one is still undone by its guard, only not on a signal.
    if (slot_ < 0 || archivePath.size() >= kPathRoom || journalPath.size() >= kPathRoom) {
        slot_ = -1;
        return;
    }
    Slot& slot = g_slots[slot_];
    slot.taken = true;
    slot.fd = fd;
    slot.lengthBefore = lengthBefore;
    slot.created = created;
    copyPath(slot.archivePath, archivePath);
    copyPath(slot.journalPath, journalPath);
    if (g_takenSlots++ == 0)
        installHandlers();
    slot.armed.store(true);
}

bool ArmedAppend::disarm() {
    if (slot_ < 0)
        return true;
    Slot& slot = g_slots[slot_];
    const bool wasArmed = slot.armed.exchange(false);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (slot.taken) {
        slot.taken = false;
        if (--g_takenSlots == 0)
            restoreHandlers();
    }
    slot_ = -1;
    return wasArmed;
}

ArmedAppend::~ArmedAppend() { disarm(); }

const int* terminatingSignals(size_t& count) {
    count = kSignalCount;
    return kTerminatingSignals;
}

void ignoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
