// File identities through stat.
#include "app/files/file_identity.h"

#include <sys/stat.h>

#include <set>
#include <utility>

// Turns paths into device and inode pairs, and finds repeats by collecting each pair with its
// stored path in a set.
bool identifyFile(const std::string& path, FileIdentity& identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

// Both lists are read at the same index, so `storedPaths` must be at least as long as `paths`.
std::vector<bool> repeatedFiles(const std::vector<std::string>& paths, const std::vector<std::string>& storedPaths) {
    std::vector<bool> repeated(paths.size(), false);
    std::set<std::pair<FileIdentity, std::string>> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileIdentity identity;
        struct stat info;
        if (!identifyFile(paths[i], identity)) {
            // A path that fails lstat too stays false and never enters the set.
            if (lstat(paths[i].c_str(), &info) != 0)
                continue;
            identity.device = static_cast<uint64_t>(info.st_dev);
            identity.inode = static_cast<uint64_t>(info.st_ino);
        }
        // insert gives false for a pair already present.
        repeated[i] = !seen.insert({identity, storedPaths[i]}).second;
    }
    return repeated;
}
