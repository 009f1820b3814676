// Archives written in this run.
#include "app/cli/run_archives.h"

#include "app/files/platform_files.h"

// Keeps the run's archive claims: add() stores each name with its normalized form, so writerOf()
// normalizes only the name asked about and compares text before file identity.
std::string normalizedPath(const std::string& path) {
    std::string result;
    const bool absolute = !path.empty() && path[0] == '/';
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(at, end - at);
        // ".." stays, so "a/../b.nbt" and "b.nbt" differ as text.
        if (!component.empty() && component != ".") {
            if (!result.empty())
                result += '/';
            result += component;
        }
        // After the last component this gives size + 1, which ends the loop.
        at = end + 1;
    }
    return absolute ? "/" + result : result;
}

std::string RunArchives::writerOf(const std::string& archivePath) const {
    const std::string normalized = normalizedPath(archivePath);
    // Claims are searched in the order added, so the earliest match wins; add() does not reject
    // duplicates.
    for (const Claim& claim : claims_)
        if (claim.normalized == normalized || isSameFile(claim.archive, archivePath))
            return claim.source;
    return "";
}

void RunArchives::add(const std::string& archivePath, const std::string& sourcePath) {
    claims_.push_back({archivePath, normalizedPath(archivePath), sourcePath});
}
