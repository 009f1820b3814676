// File-system side of the platform layer: advisory locks on open files.
#pragma once

// What asking for a lock gave.
enum class LockState {
    taken,       // held now, until the descriptor is closed
    busy,        // another process holds a lock that excludes this one
    unavailable  // the file system keeps no locks (or the descriptor cannot take one)
};

// Asks for an exclusive (or shared) lock on the open descriptor without waiting.
LockState tryLockFile(int fd, bool exclusive);

// Waits for the lock; false when it cannot be had at all.
bool waitForFileLock(int fd, bool exclusive);
