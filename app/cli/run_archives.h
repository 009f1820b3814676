// The archives that files of this run are written to, one per file without -f.
#pragma once

#include <string>
#include <vector>

// Remembers which file of the run writes which archive, so that a later file
// whose archive name comes out the same (notes.txt and notes.md both give
// notes.nbt) never replaces an archive written earlier in the same run.
class RunArchives {
public:
    // The source that writes `archivePath` in this run, or "" when none does:
    // the same name (after removing "." components and repeated '/'), or,
    // once both exist, the same file.
    std::string writerOf(const std::string& archivePath) const;
    void add(const std::string& archivePath, const std::string& sourcePath);

private:
    struct Claim {
        std::string archive;     // as written
        std::string normalized;  // for comparing names
        std::string source;
    };
    std::vector<Claim> claims_;
};

// "./a//b/./c.nbt" -> "a/b/c.nbt": the same name written differently.
std::string normalizedPath(const std::string& path);
