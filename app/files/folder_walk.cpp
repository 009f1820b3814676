// Folder walk for -r, on POSIX directory calls.
#include "app/files/folder_walk.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

FolderStamp stampOf(const struct stat& info) {
    FolderStamp stamp;
    stamp.mode = static_cast<uint32_t>(info.st_mode & 07777);
    stamp.nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The names in a folder, without "." and "..", in byte order.
bool listFolder(const std::string& path, std::vector<std::string>& names) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr)
        return false;
    while (dirent* item = readdir(directory)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return true;
}

// The text of the symbolic link at `path`; false when it cannot be read.
bool readLinkText(const std::string& path, size_t length, std::string& text) {
    // The size lstat gave may be 0 (some file systems) or stale: grow until the text fits.
    std::string buffer(length > 0 ? length + 1 : 256, '\0');
    for (;;) {
        const ssize_t read = readlink(path.c_str(), &buffer[0], buffer.size());
        if (read < 0)
            return false;
        if (static_cast<size_t>(read) < buffer.size()) {
            text.assign(buffer.data(), static_cast<size_t>(read));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The entry of a name that is not a file of data: its stamp from lstat.
FileListEntry otherEntry(const std::string& path, const std::string& name, EntryKind kind,
                         const struct stat& info) {
    FileListEntry entry;
    entry.path = path;
    entry.name = name;
    entry.kind = kind;
    entry.attributes = kAttributeArchive | (!name.empty() && name[0] == '.' ? kAttributeHidden : 0);
    entry.lastWriteTime = static_cast<int64_t>(info.st_mtime);
    entry.ownStamp = stampOf(info);
    return entry;
}

struct Walk {
    const WalkOptions& options;
    const WalkReport& report;
    std::vector<FileListEntry>& files;

    // Adds `entry` (path and name filled) in `folder` with its stamps.
    void add(FileListEntry entry, const std::string& folder, const std::vector<FolderStamp>& stamps) {
        if (folder.size() > kMaxFolderPathLength) {
            report(entry.path, "folder path longer than 255 bytes, stored without it", false);
        } else {
            entry.folder = folder;
            entry.folderStamps = stamps;
        }
        files.push_back(std::move(entry));
    }

    void addFile(const std::string& path, const std::string& name, const std::string& folder,
                 const std::vector<FolderStamp>& stamps) {
        FileListEntry entry;
        if (describeRegularFile(path, name, entry))
            add(std::move(entry), folder, stamps);
    }

    // A symbolic link is kept as a link (its text as the entry's data).
    void addLink(const std::string& path, const std::string& name, const std::string& folder,
                 const std::vector<FolderStamp>& stamps, const struct stat& info) {
        FileListEntry entry = otherEntry(path, name, EntryKind::symbolicLink, info);
        if (!readLinkText(path, static_cast<size_t>(info.st_size), entry.linkTarget)) {
            report(path, std::string("can't read the link: ") + std::strerror(errno), true);
            return;
        }
        entry.size = entry.linkTarget.size();
        add(std::move(entry), folder, stamps);
    }

    // Walks a folder and keeps it as an entry of its own when nothing below
    // it was stored (an empty folder, or one of things passed over), so that
    // it comes back; other folders come back with the files in them.
    void walkKept(const std::string& path, const std::string& name, const std::string& parent,
                  const std::vector<FolderStamp>& parentStamps, const struct stat& info) {
        const size_t before = files.size();
        std::vector<FolderStamp> inner = parentStamps;
        inner.push_back(stampOf(info));
        if (!walkFolder(path, parent.empty() ? name : parent + "/" + name, inner))
            return;
        if (files.size() == before && options.keepOthers)
            add(otherEntry(path, name, EntryKind::folder, info), parent, parentStamps);
    }

    // Walks the folder at `path`, whose files sit in `folder` ("" at the top);
    // false when it cannot be read (reported).
    bool walkFolder(const std::string& path, const std::string& folder, const std::vector<FolderStamp>& stamps) {
        std::vector<std::string> names;
        if (!listFolder(path, names)) {
            report(path, std::string("can't read the folder: ") + std::strerror(errno), true);
            return false;
        }
        for (const std::string& name : names) {
            const std::string child = path == "/" ? "/" + name : path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) != 0) {
                report(child, std::strerror(errno), true);
                continue;
            }
            if (S_ISREG(info.st_mode)) {
                addFile(child, name, folder, stamps);
            } else if (S_ISDIR(info.st_mode)) {
                walkKept(child, name, folder, stamps, info);
            } else if (S_ISLNK(info.st_mode)) {
                // Kept as a link, never followed into a folder (so a loop
                // cannot trap the walk); with -L a link to a file is stored
                // as the file it points to.
                struct stat target;
                const bool exists = stat(child.c_str(), &target) == 0;
                if (options.followFileLinks && exists && S_ISREG(target.st_mode))
                    addFile(child, name, folder, stamps);
                else if (options.keepOthers)
                    addLink(child, name, folder, stamps, info);
                else if (!exists)
                    report(child, "symbolic link to nothing, skipped", true);
                else if (S_ISDIR(target.st_mode))
                    report(child, "symbolic link to a folder, not followed", true);
                else if (!S_ISREG(target.st_mode))
                    report(child, "symbolic link to a special file, skipped", true);
                else
                    report(child, "symbolic link, skipped (-L archives the file it points to)", true);
            } else {
                report(child, "not a regular file, skipped", true);
            }
        }
        return true;
    }

    // A folder named by the argument (or matched by its wildcard).
    void walkTop(const std::string& path, const std::string& name, const struct stat& info) {
        if (name.empty() || name == "." || name == "..") {
            walkFolder(path, "", {});
            return;
        }
        walkKept(path, name, "", {}, info);
    }
};

// `path` without trailing slashes (but "/" stays "/").
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string lastComponentOf(const std::string& path) {
    if (path == "/")
        return "";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<FileListEntry> expandArgument(const std::string& argument, const WalkOptions& options,
                                          const WalkReport& report) {
    // What findFiles passes over is reported, as every skip of a walk is.
    auto findReported = [&](const std::string& pattern) {
        std::vector<SkippedMatch> skipped;
        std::vector<FileListEntry> found = findFiles(pattern, &skipped);
        for (const SkippedMatch& match : skipped)
            report(match.path, match.reason, true);
        return found;
    };
    if (!options.recursive)
        return findReported(argument);
    std::vector<FileListEntry> files;
    Walk walk{options, report, files};

    const std::string path = withoutTrailingSlashes(argument);
    const std::string name = lastComponentOf(path);
    if (name.find_first_of("*?") == std::string::npos) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            walk.walkTop(path, name, info);
        else
            files = findReported(argument);
        return files;
    }

    // A wildcard in the last component: its matches in byte order, the files
    // as findFiles gives them and the folders walked.
    const std::string directoryPart = path.substr(0, path.size() - name.size());
    std::vector<std::string> names;
    if (!listFolder(directoryPart.empty() ? "." : directoryPart, names)) {
        report(argument, "no match", true);
        return files;
    }
    bool matched = false;
    for (const std::string& match : names) {
        if (fnmatch(name.c_str(), match.c_str(), 0) != 0)
            continue;
        matched = true;
        const std::string matchPath = directoryPart + match;
        struct stat info;
        if (stat(matchPath.c_str(), &info) != 0) {
            report(matchPath, "symbolic link to nothing, skipped", true);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            walk.walkTop(matchPath, match, info);
        } else {
            FileListEntry entry;
            if (describeRegularFile(matchPath, match, entry))
                files.push_back(std::move(entry));
            else
                report(matchPath, "not a regular file, skipped", true);
        }
    }
    if (!matched)
        report(argument, "no match", true);
    return files;
}
