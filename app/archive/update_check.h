// e -u: which of the run's files the archive holds already as they are, so
// that the ordinary run and the streaming one (standard input, pieces) leave
// out the same files.
#pragma once

#include <map>
#include <string>

#include "app/archive/stored_versions.h"

struct CodingContext;
struct FileListEntry;

class UpdateCheck {
public:
    // Reads the newest version of each stored path from the header streams
    // of `archivePath` (nothing when it does not exist yet). Entries without
    // the index record are decoded to find the next one.
    void read(CodingContext& context, const std::string& archivePath);
    // True when the newest version of the file's stored path is of its kind
    // and has its length and last-write time: to the nanosecond where the
    // entry recorded it, else to the two seconds of the DOS time. A symbolic
    // link is compared by its text's length and its own time, a folder by
    // its time; a file that cannot be looked at is not held.
    bool holds(const FileListEntry& file) const;

private:
    std::map<std::string, StoredVersion> newest_;
};
