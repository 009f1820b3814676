// What -d knows of a source it has read: the open descriptor it read from
// and the file's identity and stamp at that moment, so that the read-back
// compares the entry with that file (never with whatever the name points to
// later), and the source is deleted only while its name still means it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SourceSnapshot {
public:
    SourceSnapshot() = default;
    ~SourceSnapshot();
    SourceSnapshot(const SourceSnapshot&) = delete;
    SourceSnapshot& operator=(const SourceSnapshot&) = delete;

    // Keeps a descriptor of its own on the file open at `fd` (named `path`),
    // which was just read whole, with its device, inode, size and modification time.
    void take(int fd, const std::string& path);

    // Why the file is no longer what was read, "" when it still is: its
    // contents or stamp changed, or (with `path`) the name now means another
    // file, a FIFO, a folder or nothing.
    std::string change(const std::string& path) const;

    // The file's bytes now, read through the kept descriptor; false when they
    // cannot be read.
    bool readBytes(std::vector<uint8_t>& bytes) const;

private:
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    int64_t size_ = 0;
    int64_t modifiedNanoseconds_ = 0;
};
