// File-system side of the platform layer, on POSIX calls.
#include "app/files/platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>

namespace {

// Expands a file name or wildcard into list entries, and reads or sets the times and permissions
// of files. A search splits the pattern at its last slash, describes a plain name directly, or
// matches and sorts the folder's names before describing each one. Both routes share one routine
// that accepts regular files only and can record why a name was passed over. The setters work on
// open descriptors and ignore failures, so a file system that refuses a time or mode does not stop
// the caller.
bool isWildcard(const std::string& component) {
    return component.find_first_of("*?") != std::string::npos;
}

// Why a name that was asked for gives no file to process.
std::string whyNotAFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        // ENOENT from stat while lstat succeeds means that the link exists but its target does
        // not. errno was saved above because lstat may change it.
        if (error == ENOENT && lstat(path.c_str(), &info) == 0)
            return "symbolic link to nothing, skipped";
        return error == ENOENT ? "no such file" : std::string(std::strerror(error)) + ", skipped";
    }
    if (S_ISDIR(info.st_mode))
        return "is a directory, skipped";
    return "not a regular file, skipped";
}

// Fills the attribute bits and times of a regular file; false for anything else.
bool describeFile(const std::string& path, const std::string& name, FileListEntry& entry,
                  std::vector<SkippedMatch>* skipped) {
    // stat follows links, so a link to a regular file is described with the target's mode, time
    // and size under the link's own name. On failure `entry` is left as it was.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (skipped != nullptr)
            skipped->push_back({path, whyNotAFile(path)});
        return false;
    }
    entry.path = path;
    entry.name = name;
    entry.attributes = kAttributeArchive;
    // Only the owner's write bit counts: 0464 is read-only here although the group may write.
    if ((info.st_mode & S_IWUSR) == 0)
        entry.attributes |= kAttributeReadOnly;
    if (!name.empty() && name[0] == '.')
        entry.attributes |= kAttributeHidden;
    entry.lastWriteTime = static_cast<int64_t>(info.st_mtime);
    entry.size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace

std::vector<FileListEntry> findFiles(const std::string& pattern, std::vector<SkippedMatch>* skipped) {
    std::vector<FileListEntry> matches;
    const size_t slash = pattern.rfind('/');
    const std::string directoryPart = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string namePart = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (namePart.empty()) {
        if (skipped != nullptr)
            skipped->push_back({pattern, whyNotAFile(pattern)});
        return matches;
    }

    // Only the last component is expanded; a "*" in the folder part is taken literally by opendir.
    if (!isWildcard(namePart)) {
        FileListEntry entry;
        if (describeFile(pattern, namePart, entry, skipped))
            matches.push_back(entry);
        return matches;
    }

    DIR* directory = opendir(directoryPart.empty() ? "." : directoryPart.c_str());
    if (directory == nullptr) {
        if (skipped != nullptr)
            skipped->push_back({pattern, "no match"});
        return matches;
    }
    std::vector<std::string> names;
    while (dirent* item = readdir(directory)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        // Without FNM_PERIOD a leading dot is an ordinary character, so "*" matches hidden names
        // too.
        if (fnmatch(namePart.c_str(), name.c_str(), 0) == 0)
            names.push_back(name);
    }
    closedir(directory);
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FileListEntry entry;
        if (describeFile(directoryPart + name, name, entry, skipped))
            matches.push_back(entry);
    }
    // Tests `names`, not `matches`: names that matched but were refused have already been recorded
    // with their own reasons.
    if (names.empty() && skipped != nullptr)
        skipped->push_back({pattern, "no match"});
    return matches;
}

bool describeRegularFile(const std::string& path, const std::string& name, FileListEntry& entry) {
    return describeFile(path, name, entry, nullptr);
}

std::string currentDirectory() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return "";
    return buffer;
}

bool fileExists(const std::string& path) {
    struct stat info;
    // lstat makes a link to nothing count as existing.
    return lstat(path.c_str(), &info) == 0;
}

bool isSameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    // Inode numbers are unique only within one device, so both must agree. If either path cannot
    // be examined, the answer is false.
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool deleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

void clearReadOnly(const std::string& path) {
    struct stat info;
    // chmod follows links, so the lstat test keeps a link's target from being changed.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        chmod(path.c_str(), info.st_mode | S_IWUSR);
}

void applyAttributes(int descriptor, uint32_t attributes) {
    if ((attributes & kAttributeReadOnly) == 0)
        return;
    struct stat info;
    // Takes write permission from everyone and keeps the other bits: 0755 becomes 0555.
    if (fstat(descriptor, &info) == 0)
        fchmod(descriptor, info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
}

void setLastWriteTime(int descriptor, int64_t seconds) {
    setLastWriteTimeNanoseconds(descriptor, seconds * 1000000000);
}

void setLastWriteTimeNanoseconds(int descriptor, int64_t nanoseconds) {
    // Floor division, so that times before 1970 keep 0 <= tv_nsec < 10^9.
    int64_t seconds = nanoseconds / 1000000000;
    int64_t rest = nanoseconds % 1000000000;
    // For -1500000000 the division gives -1 and rest -500000000, which becomes -2 seconds and
    // 500000000.
    if (rest < 0) {
        rest += 1000000000;
        seconds -= 1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time unchanged.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest);
    futimens(descriptor, times);
}

bool isSameFileAt(int folder, const std::string& name, int descriptor) {
    struct stat a;
    struct stat b;
    // Flag 0 follows a link, so a link to the open file counts as the same file.
    return fstatat(folder, name.c_str(), &a, 0) == 0 && fstat(descriptor, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool readUnixStamp(int descriptor, uint16_t& mode, int64_t& nanoseconds) {
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return false;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, which
    // fit in 16 bits.
    mode = static_cast<uint16_t>(info.st_mode & 07777);
    nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

void applyUnixMode(int descriptor, uint16_t mode, uint32_t attributes) {
    mode_t bits = static_cast<mode_t>(mode & 07777);
    // Setuid and setgid are restored only when running as root; otherwise 04755 becomes 0755.
    if (geteuid() != 0)
        bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // The read-only attribute wins over the stored mode: 0644 becomes 0444.
    if ((attributes & kAttributeReadOnly) != 0)
        bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    fchmod(descriptor, bits);
}
