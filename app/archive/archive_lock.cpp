// Locking an open archive, waiting (after saying so) while another run holds it.
#include "app/archive/archive_lock.h"

#include <sys/stat.h>

#include "app/files/file_lock.h"
#include "app/run/run_report.h"

// Tries the lock without waiting first, so that the warning comes out only when a wait lies ahead;
// stillAtPath lets a caller that has waited check its open file against the path.
bool lockArchive(FILE* file, const std::string& path, bool exclusive) {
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

bool stillAtPath(FILE* file, const std::string& path) {
    struct stat open;
    struct stat named;
    // Device and inode together identify a file; a path that is gone fails stat and gives false.
    return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}
