// A read source held open with its identity and stamp, for the read-back and the deletion of -d.
#include "app/files/source_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files/descriptor_io.h"
#include "base/fatal_error.h"

namespace {

// Seconds and nanoseconds become one number, so a single comparison sees both: 2 s and 5 ns give
// 2000000005. The cast comes first so that the product is computed in 64 bits.
int64_t modifiedNanoseconds(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

SourceSnapshot::~SourceSnapshot() {
    if (fd_ >= 0)
        close(fd_);
}

void SourceSnapshot::take(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    // A duplicate with its own number, so the caller may close `fd` without ending the snapshot.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    // Dropped only after both calls above have succeeded, so a failure leaves an earlier snapshot
    // whole.
    if (fd_ >= 0)
        close(fd_);
    fd_ = kept;
    device_ = static_cast<uint64_t>(info.st_dev);
    inode_ = static_cast<uint64_t>(info.st_ino);
    size_ = static_cast<int64_t>(info.st_size);
    modifiedNanoseconds_ = modifiedNanoseconds(info);
}

std::string SourceSnapshot::change(const std::string& path) const {
    struct stat info;
    // A snapshot never taken ends here too, its descriptor still being -1.
    if (fd_ < 0 || fstat(fd_, &info) != 0)
        return "it can no longer be looked at";
    if (static_cast<int64_t>(info.st_size) != size_ || modifiedNanoseconds(info) != modifiedNanoseconds_)
        return "it changed since it was read";
    if (path.empty())
        return "";
    struct stat named;
    // lstat does not follow links, so a symbolic link now at the name counts as another file even
    // when it leads to the source.
    if (lstat(path.c_str(), &named) != 0)
        return "its name no longer names it";
    // Inode numbers are unique only within one device, so both must agree.
    if (static_cast<uint64_t>(named.st_dev) != device_ || static_cast<uint64_t>(named.st_ino) != inode_) {
        if (S_ISDIR(named.st_mode))
            return "its name now names a folder";
        if (S_ISFIFO(named.st_mode))
            return "its name now names a FIFO";
        return "its name now names another file";
    }
    return "";
}

bool SourceSnapshot::readBytes(std::vector<uint8_t>& bytes) const {
    if (fd_ < 0 || size_ < 0)
        return false;
    bytes.assign(static_cast<size_t>(size_), 0);
    if (readAt(fd_, bytes.data(), bytes.size(), 0) != static_cast<int64_t>(bytes.size()))
        return false;
    // Nothing more than the size that was read.
    uint8_t extra;
    // With a size of 10, offsets 0 to 9 were read above; a byte at offset 10 means the file has
    // grown.
    return readAt(fd_, &extra, 1, size_) == 0;
}
