// File-system side of the platform layer: which file a path names (device and inode).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const FileIdentity& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// The identity of the file `path` names (following links); false when it names none.
bool identifyFile(const std::string& path, FileIdentity& identity);

// For a list of paths: true for each one that names a file an earlier path
// of the list named already (the same file reached twice, by two patterns or
// two names).
std::vector<bool> repeatedFiles(const std::vector<std::string>& paths);
