// The rollback journal of an append: NAME.journal holds the archive's length
// before the entry that is being appended, from before its first byte is
// written until it is complete and on disk. A journal found later means the
// append was cut off (the process was killed, the machine stopped).
#pragma once

#include <cstdint>
#include <string>

// "NAME.journal" for the archive NAME.
std::string journalPath(const std::string& archivePath);

// Writes the journal (fsync'd before it returns); failure is fatal.
void writeJournal(const std::string& archivePath, int64_t length);

// Removes the journal; false when it could not be removed.
bool removeJournal(const std::string& archivePath);

// What the journal of an archive says about the archive's bytes.
struct JournalFinding {
    enum class Kind {
        none,        // no journal
        stale,       // a journal that names none of the archive's bytes (the archive was cut back already)
        interrupted  // the bytes [start, end) are what an interrupted append wrote
    };
    Kind kind = Kind::none;
    int64_t start = 0;
    int64_t end = 0;
    int64_t archiveSize = 0;
};

// Reads the journal of the archive open at `fd` and holds it against the
// archive. A journal that is not one of this program's is the fatal error
// "read/write for file %s: not a NIMBOLT journal".
JournalFinding examineJournal(int fd, const std::string& archivePath);
