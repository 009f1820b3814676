// Symbolic and hard links made through open folders, under temporary names renamed into place.
#include "app/files/link_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/files/restore_file.h"
#include "base/fatal_error.h"

// Checks link targets as text, and makes links in two steps: a link is created under a fresh
// temporary name, then renamed over the wanted one, so a failure before the rename leaves the old
// file in place. The target check touches no file and is not called by the link makers here, so a
// caller has to run it first. Symbolic link failures end the process, while hard link failures
// come back as text. Hard links also compare device and inode before and after linking.
std::string linkTargetProblem(const std::string& folder, const std::string& target) {
    if (target.empty())
        return "an empty target";
    if (target.find('\0') != std::string::npos)
        return "a NUL byte in the target";
    if (target[0] == '/')
        return "an absolute target";
    // Counts the non-empty components: "src/lib" gives 2, "src//lib" also 2, and "" gives 0.
    size_t depth = 0;
    for (size_t from = 0; from < folder.size();) {
        size_t slash = folder.find('/', from);
        if (slash == std::string::npos)
            slash = folder.size();
        if (slash > from)
            ++depth;
        from = slash + 1;
    }
    bool climbing = true;
    // In folder "src", "../x" passes: ".." takes depth from 1 to 0 and "x" ends the climb.
    // "../../x" is refused at its second "..", where depth is already 0.
    for (size_t from = 0; from <= target.size();) {
        size_t slash = target.find('/', from);
        if (slash == std::string::npos)
            slash = target.size();
        const std::string part = target.substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            climbing = false;
            continue;
        }
        if (!climbing)
            return "a \"..\" after a name";
        if (depth == 0)
            return "it leads out of the restore folder";
        --depth;
    }
    return "";
}

namespace {

// Runs `make` with fresh temporary names until one is free; the name made, or
// "" with errno set.
template <typename Make>
std::string makeUnderTemporaryName(Make make) {
    // Only a name already taken is worth another try; any other error would come back for each
    // name. After 100 taken names errno is still EEXIST for the caller to report.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = randomTemporaryName();
        if (make(candidate) == 0)
            return candidate;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

}  // namespace

void makeSymbolicLinkAt(int folder, const std::string& name, const std::string& target, bool hasTime,
                        int64_t nanoseconds, const std::string& shownPath) {
    const std::string temporary =
        makeUnderTemporaryName([&](const std::string& candidate) { return symlinkat(target.c_str(), folder, candidate.c_str()); });
    if (temporary.empty())
        fatalSystemError<ErrorText::cantOpenFile>(errno, shownPath.c_str());
    // The time is set before the rename, so the link never appears under its final name with the
    // wrong one.
    if (hasTime) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        int64_t seconds = nanoseconds / 1000000000;
        int64_t rest = nanoseconds % 1000000000;
        // Division truncates toward zero, but tv_nsec must not be negative: -1 gives 0 seconds and
        // rest -1, corrected to -1 second and 999999999.
        if (rest < 0) {
            rest += 1000000000;
            --seconds;
        }
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = static_cast<long>(rest);
        utimensat(folder, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);  // a file system without link times keeps its own
    }
    if (renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        const int error = errno;
        unlinkat(folder, temporary.c_str(), 0);
        fatalSystemError<ErrorText::cantOpenFile>(error, shownPath.c_str());
    }
}

bool identifyRegularFileAt(int folder, const std::string& name, FileIdentity& identity) {
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

std::string makeHardLinkAt(int fromFolder, const std::string& fromName, const FileIdentity& identity, int folder,
                           const std::string& name) {
    FileIdentity now;
    if (!identifyRegularFileAt(fromFolder, fromName, now) || now.device != identity.device ||
        now.inode != identity.inode)
        return "it is no longer the file restored under that name";
    // Without AT_SYMLINK_FOLLOW, linkat never follows a link that took the name meanwhile.
    const std::string temporary = makeUnderTemporaryName([&](const std::string& candidate) {
        return linkat(fromFolder, fromName.c_str(), folder, candidate.c_str(), 0);
    });
    if (temporary.empty())
        return std::strerror(errno);
    FileIdentity made;
    // The name could have been given to another file between the first check and linkat. Checking
    // the new link settles which file was linked, while `name` is still untouched.
    if (!identifyRegularFileAt(folder, temporary, made) || made.device != identity.device ||
        made.inode != identity.inode) {
        unlinkat(folder, temporary.c_str(), 0);
        return "it is no longer the file restored under that name";
    }
    if (renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        unlinkat(folder, temporary.c_str(), 0);
        return std::strerror(error);
    }
    // A rename onto another name of the same file does nothing: the temporary name is still there.
    struct stat left;
    if (fstatat(folder, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0)
        unlinkat(folder, temporary.c_str(), 0);
    return "";
}
