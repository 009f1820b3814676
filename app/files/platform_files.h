// File-system side of the platform layer: wildcard search, times, attributes, deletion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/files/file_identity.h"

// Attribute bits as stored in an entry header.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeArchive = 0x20;

// The permission bits and last-write time (nanoseconds since 1970) of a folder.
struct FolderStamp {
    uint32_t mode = 0;
    int64_t nanoseconds = 0;
};

// What an entry of the file list stands for: a file's data, or (from a
// walk with -r, and hard links met in one archive) a name that restores as
// a link or a folder.
enum class EntryKind : uint8_t {
    file,          // the file's data
    hardLink,      // another name of a file stored earlier in the same archive
    symbolicLink,  // a symbolic link, kept as a link
    folder,        // a folder that holds nothing that is stored
};

// One match of a directory search.
struct FileListEntry {
    std::string path;          // directory part of the pattern followed by the matched name
    std::string name;          // the matched name alone
    uint32_t attributes = 0;   // read-only / hidden / archive bits
    int64_t lastWriteTime = 0; // seconds since 1970-01-01 00:00:00 UTC
    uint64_t size = 0;
    // Found by -r below a folder argument: the file's folder relative to the
    // argument's parent, '/'-separated ("" for none), and the stamp of each
    // of its components, outermost first.
    std::string folder;
    std::vector<FolderStamp> folderStamps;
    EntryKind kind = EntryKind::file;
    // symbolicLink: the link's text; hardLink: the stored path (folder, '/',
    // name) of the earlier entry of the same file.
    std::string linkTarget;
    // symbolicLink and folder: the permission bits and modification time
    // (nanoseconds) that the walk saw, for the entry's trailer.
    FolderStamp ownStamp;
    // hardLink: the file's device and inode, for -d.
    FileIdentity identity;
};

// A name that a file argument reached but that gives no file, and why.
struct SkippedMatch {
    std::string path;
    std::string reason;  // "no such file", "is a directory", "not a regular file", "no match", ...
};

// Expands one file argument. A pattern with '*' or '?' in its last
// component is matched (fnmatch rules) against the entries of its directory
// part, sorted by name; otherwise an existing name is its own match.
// Only regular files match. No match gives an empty list. With `skipped`,
// every directory and other non-regular file that the argument named or
// matched, and an argument that reached nothing at all, is added to it.
std::vector<FileListEntry> findFiles(const std::string& pattern, std::vector<SkippedMatch>* skipped = nullptr);

// Fills `entry` for the regular file at `path` (symbolic links followed);
// false for anything else.
bool describeRegularFile(const std::string& path, const std::string& name, FileListEntry& entry);

// The current working directory, or "" if it cannot be read.
std::string currentDirectory();

bool fileExists(const std::string& path);
// True when both paths name one existing file (the same inode).
bool isSameFile(const std::string& first, const std::string& second);
// Removes a file (never a directory); true on success.
bool deleteFile(const std::string& path);
// Makes a file writable by its owner so that it can be deleted or replaced.
void clearReadOnly(const std::string& path);
// The times and attributes of a file being restored are set through its open
// descriptor, never by name, so that they land on that file whatever its name
// has become.

// Applies stored attribute bits: read-only clears every write permission bit.
void applyAttributes(int descriptor, uint32_t attributes);
// Sets the last-write time (seconds since the epoch, UTC), leaving the access time.
void setLastWriteTime(int descriptor, int64_t seconds);
// Sets the last-write time to `nanoseconds` since the epoch (UTC, may be
// negative), leaving the access time.
void setLastWriteTimeNanoseconds(int descriptor, int64_t nanoseconds);
// True when `name` in the open folder `folder` (a link followed) is the file open as `descriptor`.
bool isSameFileAt(int folder, const std::string& name, int descriptor);

// The Unix permission bits (mode & 07777) and the modification time in
// nanoseconds since the epoch of an open file; false when they cannot be read.
bool readUnixStamp(int descriptor, uint16_t& mode, int64_t& nanoseconds);
// Sets the permission bits from a stored mode. The set-user-ID and
// set-group-ID bits are kept only for the superuser (a restored program should
// not run as the user who restored it), and a read-only `attributes` bit still
// clears every write bit.
void applyUnixMode(int descriptor, uint16_t mode, uint32_t attributes);
