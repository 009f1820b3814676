// Advisory locks through flock: a lock belongs to the open file description,
// so it ends when the descriptor is closed, also when the process dies.
#include "app/files/file_lock.h"

#include <sys/file.h>

#include <cerrno>

LockState tryLockFile(int fd, bool exclusive) {
    for (;;) {
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return LockState::taken;
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? LockState::busy : LockState::unavailable;
    }
}

bool waitForFileLock(int fd, bool exclusive) {
    for (;;) {
        if (flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}
