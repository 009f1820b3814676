// File identities through stat.
#include "app/files/file_identity.h"

#include <sys/stat.h>

#include <set>

bool identifyFile(const std::string& path, FileIdentity& identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

std::vector<bool> repeatedFiles(const std::vector<std::string>& paths) {
    std::vector<bool> repeated(paths.size(), false);
    std::set<FileIdentity> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileIdentity identity;
        if (identifyFile(paths[i], identity))
            repeated[i] = !seen.insert(identity).second;
    }
    return repeated;
}
