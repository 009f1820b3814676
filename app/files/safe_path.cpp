// Safe folder creation with openat and O_NOFOLLOW.
#include "app/files/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Keeps empty parts: "a//b" gives "a", "", "b" and "/a" gives "", "a", which is how
// isSafeFolderPath() comes to refuse doubled, leading and trailing slashes.
std::vector<std::string> componentsOf(const std::string& folder) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = folder.find('/', start);
        parts.push_back(folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// `name` must be a single component, since O_NOFOLLOW refuses a link only in the last component of
// a path.
int openFolderAt(int base, const std::string& name) {
    return openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Looks at the name again after a failed open to give a clearer reason than errno does. `error` is
// passed in because fstatat may overwrite errno.
std::string reasonFor(int base, const std::string& name, int error) {
    struct stat info;
    if (fstatat(base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return "is a symbolic link";
        if (!S_ISDIR(info.st_mode))
            return "is not a folder";
        if (error == ENOTDIR || error == ELOOP)
            return "was swapped while it was opened";  // a link or a file then, a folder again now
    }
    return std::strerror(error);
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (descriptor_ >= 0)
        close(descriptor_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0)
            close(descriptor_);
        // Leaves `other` at -1, so that the descriptor is closed by one owner only.
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FolderHandle FolderHandle::duplicate() const {
    return FolderHandle(descriptor_ < 0 ? -1 : fcntl(descriptor_, F_DUPFD_CLOEXEC, 0));
}

FolderHandle openFolder(const std::string& path) {
    return FolderHandle(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool isSafeFolderPath(const std::string& folder) {
    // A NUL would end the name early in c_str(), and the system would open another name than the
    // one checked here.
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return false;
    for (const std::string& part : componentsOf(folder))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

// The caller owns the returned descriptor; `baseDescriptor` stays open on every path.
int openFolderBelow(int baseDescriptor, const std::string& folder, bool create, size_t privateDepth,
                    std::vector<std::string>* created, FolderProblem& problem) {
    if (!isSafeFolderPath(folder)) {
        problem = {folder, "is not a safe relative folder"};
        return -1;
    }
    int current = baseDescriptor;
    std::string reached;
    size_t depth = 0;
    for (const std::string& part : componentsOf(folder)) {
        reached = reached.empty() ? part : reached + "/" + part;
        int next = openFolderAt(current, part);
        if (next < 0 && errno == ENOENT && create) {
            // With folder "a/b/c" and privateDepth 2, new folders "a" and "b" get 0700 and "c"
            // gets 0777 less the umask.
            const mode_t mode = depth < privateDepth ? 0700 : 0777;
            if (mkdirat(current, part.c_str(), mode) == 0) {
                if (created != nullptr)
                    created->push_back(reached);
            } else if (errno != EEXIST) {  // EEXIST: another restore made it meanwhile
                problem = {reached, std::strerror(errno)};
                if (current != baseDescriptor)
                    close(current);
                return -1;
            }
            // Opened afresh even after our own mkdirat, so a link put there in between is still
            // refused.
            next = openFolderAt(current, part);
        }
        if (next < 0) {
            problem = {reached, reasonFor(current, part, errno)};
            if (current != baseDescriptor)
                close(current);
            return -1;
        }
        // The parent can be closed only now, as openat and reasonFor() work relative to it.
        if (current != baseDescriptor)
            close(current);
        current = next;
        ++depth;
    }
    return current;
}

bool makeFolders(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        // stat succeeded, so errno must be set for the caller's message.
        errno = ENOTDIR;
        return false;
    }
    // The parent without its trailing slashes: "x//y" gives "x". A path without '/' must not
    // recurse, as it would be passed on unchanged forever.
    const size_t slash = path.find_last_not_of('/', path.rfind('/'));
    if (path.rfind('/') != std::string::npos && slash != std::string::npos && !makeFolders(path.substr(0, slash + 1)))
        return false;
    // For "a/b/" the recursion has already made "a/b", so EEXIST here is success.
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}
