// Atomic restores through a temporary file and a rename.
#include "app/restore_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/entry_rollback.h"
#include "base/fatal_error.h"

namespace {

// Temporaries that exist right now, for the signal handler: a fixed table of
// fixed-size names, so that the handler needs no allocation and no lock.
// Each decoding worker holds at most one.
constexpr int kSlots = 512;
constexpr size_t kSlotName = 4096;
char g_slotNames[kSlots][kSlotName];
std::atomic<bool> g_slotUsed[kSlots];
std::mutex g_slotMutex;
std::once_flag g_modeRead;
mode_t g_creationMode = 0644;

void removeTemporariesAndDie(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (g_slotUsed[i].load())
            unlink(g_slotNames[i]);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Installed for every new temporary, on every terminating signal, since the
// rollback of an appended entry sets them back to their defaults when it is done.
void installHandlers() {
    std::call_once(g_modeRead, [] {
        // The mode a file created with fopen would get: 0666 less the umask.
        const mode_t mask = umask(0);
        umask(mask);
        g_creationMode = 0666 & ~mask;
    });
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

int takeSlot(const std::string& name) {
    if (name.size() >= kSlotName)
        return -1;
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i)
        if (!g_slotUsed[i].load()) {
            std::memcpy(g_slotNames[i], name.c_str(), name.size() + 1);
            g_slotUsed[i].store(true);
            return i;
        }
    return -1;
}

void freeSlot(int slot) {
    if (slot >= 0)
        g_slotUsed[slot].store(false);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

RestoreFile::RestoreFile(const std::string& finalName) : finalName_(finalName) {
    installHandlers();
    std::string pattern = directoryOf(finalName) + ".nimbolt-restore-XXXXXX";
    // The slot is taken before the file exists, so that a signal between the
    // two finds the name (unlinking a name that does not exist yet is harmless).
    slot_ = takeSlot(pattern);
    const int descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) {
        const int error = errno;
        freeSlot(slot_);
        fatalSystemError(error, "can`t open file %s", finalName.c_str());
    }
    temporaryName_ = pattern;
    if (slot_ >= 0)
        std::memcpy(g_slotNames[slot_], pattern.c_str(), pattern.size() + 1);
    if (fchmod(descriptor, g_creationMode) != 0) {
        // The file stays private to its owner; nothing is lost.
    }
    file_ = fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(descriptor);
        unlink(temporaryName_.c_str());
        freeSlot(slot_);
        fatalSystemError(error, "can`t open file %s", finalName.c_str());
    }
}

RestoreFile::~RestoreFile() {
    if (file_ != nullptr)
        std::fclose(file_);
    if (!placed_)
        unlink(temporaryName_.c_str());
    freeSlot(slot_);
}

void RestoreFile::write(const void* data, size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size)
        fatalSystemError(errno, "read/write for file %s", finalName_.c_str());
}

void RestoreFile::close() {
    FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    if (!flushed || !closed) {
        const int error = !flushed ? flushError : closeError;
        if (error != 0)
            fatalSystemError(error, "read/write for file %s", finalName_.c_str());
        fatalError("read/write for file %s", finalName_.c_str());
    }
}

void moveRestoredFileIntoPlace(RestoreFile& file) {
    if (std::rename(file.temporaryName_.c_str(), file.finalName_.c_str()) != 0)
        fatalSystemError(errno, "can`t open file %s", file.finalName_.c_str());
    file.placed_ = true;
}

void replaceFileWith(const std::string& path, const void* bytes, size_t size,
                     const std::function<void(const std::string& writtenPath)>& check) {
    RestoreFile file(path);
    file.write(bytes, size);
    file.close();
    if (check)
        check(file.temporaryName());
    moveRestoredFileIntoPlace(file);
}
