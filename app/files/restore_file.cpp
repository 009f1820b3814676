// Atomic restores through a temporary file and a rename, all relative to the folder's descriptor.
#include "app/files/restore_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "app/run/entry_rollback.h"
#include "base/fatal_error.h"

namespace {

constexpr char kTemporaryPrefix[] = ".nimbolt-restore-";
constexpr int kRandomLetters = 6;
constexpr int kNameAttempts = 100;

// Temporaries that exist right now, for the signal handler: a fixed table of
// folder descriptors and fixed-size names, so that the handler needs no
// allocation and no lock. Each decoding worker holds at most one.
constexpr int kSlots = 512;
constexpr size_t kSlotName = sizeof kTemporaryPrefix + kRandomLetters + 1;
char g_slotNames[kSlots][kSlotName];
int g_slotFolders[kSlots];
std::atomic<bool> g_slotUsed[kSlots];
std::mutex g_slotMutex;

void removeTemporariesAndDie(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (g_slotUsed[i].load())
            unlinkat(g_slotFolders[i], g_slotNames[i], 0);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Installed for every new temporary, on every terminating signal, since the
// rollback of an appended entry sets them back to their defaults when it is done.
void installHandlers() {
    size_t count = 0;
    const int* signals = terminatingSignals(count);
    for (size_t i = 0; i < count; ++i) {
        const int signalNumber = signals[i];
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

int takeSlot(int folder, const std::string& name) {
    if (name.size() >= kSlotName)
        return -1;
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i)
        if (!g_slotUsed[i].load()) {
            std::memcpy(g_slotNames[i], name.c_str(), name.size() + 1);
            g_slotFolders[i] = folder;
            g_slotUsed[i].store(true);
            return i;
        }
    return -1;
}

void freeSlot(int slot) {
    if (slot >= 0)
        g_slotUsed[slot].store(false);
}

}  // namespace

// A name that no one can guess ahead of the restore: letters and digits drawn
// from a generator each thread seeds from the system's random source.
std::string randomTemporaryName() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }());
    std::string name = kTemporaryPrefix;
    for (int i = 0; i < kRandomLetters; ++i)
        name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

RestoreFile::RestoreFile(const RestorePlace& place)
    : folder_(place.folder.duplicate()), name_(place.name), shownPath_(place.shownPath) {
    if (!folder_.isOpen())
        fatalSystemError<ErrorText::cantOpenFile>(errno, shownPath_.c_str());
    installHandlers();
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        const std::string candidate = randomTemporaryName();
        // The slot is taken before the file exists, so that a signal between
        // the two finds the name (unlinking a name that does not exist yet is harmless).
        const int slot = takeSlot(folder_.descriptor(), candidate);
        // 0666 less the umask, as for any new file; never through a link.
        const int descriptor = openat(folder_.descriptor(), candidate.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            descriptor_ = descriptor;
            slot_ = slot;
            temporaryLeaf_ = candidate;
            temporaryPath_ = directoryOf(shownPath_) + candidate;
            return;
        }
        error = errno;
        freeSlot(slot);
    }
    fatalSystemError<ErrorText::cantOpenFile>(error, shownPath_.c_str());
}

RestoreFile::~RestoreFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (!placed_ && !temporaryLeaf_.empty())
        unlinkat(folder_.descriptor(), temporaryLeaf_.c_str(), 0);
    freeSlot(slot_);
}

void RestoreFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fatalSystemError<ErrorText::readWrite>(written < 0 ? errno : ENOSPC, shownPath_.c_str());
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void RestoreFile::close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR)
        fatalSystemError<ErrorText::readWrite>(errno, shownPath_.c_str());
}

void moveRestoredFileIntoPlace(RestoreFile& file) {
    if (renameat(file.folder_.descriptor(), file.temporaryLeaf_.c_str(), file.folder_.descriptor(),
                 file.name_.c_str()) != 0)
        fatalSystemError<ErrorText::cantOpenFile>(errno, file.shownPath_.c_str());
    file.placed_ = true;
}

void replaceFileWith(const std::string& path, const void* bytes, size_t size,
                     const std::function<void(const std::string& writtenPath)>& check) {
    const size_t slash = path.rfind('/');
    RestorePlace place;
    // The user named this file: the folder part of its path is taken as it stands.
    place.folder = openFolder(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    place.shownPath = path;
    if (!place.folder.isOpen())
        fatalSystemError<ErrorText::cantOpenFile>(errno, path.c_str());
    RestoreFile file(place);
    file.write(bytes, size);
    file.close();
    if (check)
        check(file.temporaryName());
    moveRestoredFileIntoPlace(file);
}
