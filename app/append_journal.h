// The rollback journal of an append: NAME.journal holds the archive's length
// before the entry that is being appended, from before its first byte is
// written until it is complete and flushed. A journal found later means the
// append was cut off (the process was killed, the machine stopped): the
// archive is cut back to that length before anything else is appended.
#pragma once

#include <cstdint>
#include <string>

// "NAME.journal" for the archive NAME.
std::string journalPath(const std::string& archivePath);

// True when the archive has a journal; `length` is the length it records. A
// journal that cannot be read is the fatal error "read/write for file %s".
bool readJournal(const std::string& archivePath, int64_t& length);

// Writes the journal (fsync'd before it returns); failure is fatal.
void writeJournal(const std::string& archivePath, int64_t length);

// Removes the journal; false when it could not be removed.
bool removeJournal(const std::string& archivePath);

// With the archive open at `fd` and locked: a journal left behind cuts the
// archive back to the length it records, says so on standard error, and is
// removed. Returns true when it undid an interrupted append.
bool undoInterruptedAppend(int fd, const std::string& archivePath);
