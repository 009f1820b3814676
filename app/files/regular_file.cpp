// Regular files only: O_NONBLOCK on open, fstat on the descriptor, then ordinary blocking stdio.
#include "app/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fatal_error.h"

namespace {

// Checks the open descriptor and hands it to stdio; closes it on refusal.
FILE* adoptRegular(int fd, const std::string& path, const char* mode) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        fatalSystemError<ErrorText::cantOpenFile>(error, path.c_str());
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        fatalError<ErrorText::cantOpenNotRegular>(path.c_str());
    }
    // Regular files never block; reads and writes go on as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        fatalSystemError<ErrorText::cantOpenFile>(error, path.c_str());
    }
    return file;
}

}  // namespace

FILE* openRegularForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fatalSystemError<ErrorText::cantOpenFile>(errno, path.c_str());
    return adoptRegular(fd, path, "rb");
}

FILE* openRegularForAppending(const std::string& path, bool& created) {
    created = false;
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        fatalSystemError<ErrorText::cantOpenFile>(errno, path.c_str());
    return adoptRegular(fd, path, "ab");
}
