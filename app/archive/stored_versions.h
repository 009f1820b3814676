// The versions an archive holds of each stored path, read from the header
// streams (the data stepped over by the index record): what e -u compares
// the files with, and which entry of a name d restores by default (the newest).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/files/platform_files.h"

class ArchiveReader;
struct CodingContext;
struct EntryHeader;
struct EntryTrailer;

// One version of a stored path: an entry, or the pieces of a whole.
struct StoredVersion {
    std::string path;        // the stored path: folder, '/', name (a whole's name for pieces)
    uint64_t length = 0;     // the file's length (a whole's length for pieces)
    bool exactTime = false;  // the trailer's time in nanoseconds is known
    int64_t nanoseconds = 0;
    uint16_t dosTime = 0;    // the header's DOS time and date (2-second steps)
    uint16_t dosDate = 0;
    uint32_t entry = 0;      // the number of its entry (of the first piece of a whole), 1 for the first
    EntryKind kind = EntryKind::file;  // a file (or a whole), a link or a folder
};

// The stored path of an entry: its folder, '/', its name; for a piece the whole's name.
std::string storedVersionPath(const std::string& name, const EntryTrailer& trailer);

// Reads every entry of the archive `reader` walks. An entry without the
// index record (other encoders, earlier builds) is decoded to find the next
// one, when `decodeUnindexed`; otherwise the walk stops there and returns
// false (the versions are then not known). Damage is the fatal error reading
// the archive ends with.
bool readStoredVersions(CodingContext& context, ArchiveReader& reader, bool decodeUnindexed,
                        std::vector<StoredVersion>& versions);

// The newest version of each path: the number of its entry.
std::map<std::string, uint32_t> newestVersions(const std::vector<StoredVersion>& versions);
