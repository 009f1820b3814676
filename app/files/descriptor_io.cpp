// Loops around write and pread until the whole count is done.
#include "app/files/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

// Both loops advance by the count each call returns and repeat a call that a signal interrupted.
// Writing moves the descriptor's position; reading passes pread its own offset.
bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A zero count sets no errno, and trying again could loop forever.
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

int64_t readAt(int fd, void* data, size_t size, int64_t offset) {
    char* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        // With 4 of 10 bytes read from offset 100, this asks for 6 at 104.
        const ssize_t got = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}
