// Opening, locking and checking an archive before it is appended to or read.
#include "app/archive_lock.h"

#include <sys/stat.h>

#include "app/append_journal.h"
#include "app/file_lock.h"
#include "app/regular_file.h"
#include "app/run_report.h"
#include "base/fatal_error.h"

namespace {

// Takes the lock on the open archive, waiting (after saying so) while another
// run holds it. False when locks cannot be had on this file.
bool lockOrWait(FILE* file, const std::string& path, bool exclusive) {
    const int fd = fileno(file);
    switch (tryLockFile(fd, exclusive)) {
    case LockState::taken:
        return true;
    case LockState::unavailable:
        return false;
    case LockState::busy:
        break;
    }
    reportWarning(path + " is in use by another run: waiting for it");
    return waitForFileLock(fd, exclusive);
}

// True when the path still names the file that is open: a run that created
// the archive and then rolled back its entry removed it while this one waited.
bool stillAtPath(FILE* file, const std::string& path) {
    struct stat open;
    struct stat named;
    return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

}  // namespace

FILE* openArchiveForAppending(const std::string& path, bool& created) {
    for (;;) {
        FILE* file = openRegularForAppending(path, created);
        if (!lockOrWait(file, path, true)) {
            std::fclose(file);
            if (created)
                std::remove(path.c_str());
            fatalError("can`t lock file %s", path.c_str());
        }
        if (!stillAtPath(file, path)) {
            std::fclose(file);
            continue;
        }
        try {
            undoInterruptedAppend(fileno(file), path);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        return file;
    }
}

FILE* openArchiveForReading(const std::string& path, bool exclusive, int64_t& journalLength) {
    FILE* file = openRegularForReading(path);
    if (!lockOrWait(file, path, exclusive) && exclusive) {
        std::fclose(file);
        fatalError("can`t lock file %s", path.c_str());
    }
    journalLength = -1;
    try {
        int64_t length = 0;
        if (readJournal(path, length))
            journalLength = length;
    } catch (...) {
        std::fclose(file);
        throw;
    }
    return file;
}
