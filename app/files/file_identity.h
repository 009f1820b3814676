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

// For a list of paths, each with the path its entry is stored under: true for
// each one that repeats an earlier one, the same file (a link followed; a
// link to nothing by itself) under the same stored path (named twice, by two
// patterns, or as x and ./x). Another name of a file is no repeat: it is
// stored too, as a hard link or a copy.
std::vector<bool> repeatedFiles(const std::vector<std::string>& paths, const std::vector<std::string>& storedPaths);
