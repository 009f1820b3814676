// The rollback journal of an append. From before the first byte of an entry
// is written until the whole entry is on disk, a journal beside the archive
// records the archive's length before the entry and enough of the entry to
// know its bytes again: its length, its first bytes, and where the entry
// magic occurs inside it. A journal found later means that the append was cut
// off (the process was killed, the machine stopped); held against the
// archive, it tells the bytes that append wrote from bytes that others
// appended since (`cat B.nbt >> A.nbt`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The journal of the archive NAME: "NAME.journal" beside it, or, when that
// name would be longer than a file name may be, ".nimbolt-journal-" and 16
// hexadecimal digits of a hash of NAME, beside it too.
std::string journalPath(const std::string& archivePath);

// What a journal knows of the bytes of one append: their length, their first
// bytes and where the entry magic occurs inside them. An append of several
// entries (the pieces of one whole, kept or undone together) adds each in turn;
// the magics at the starts of the later ones are its own too.
struct AppendedBytes {
    int64_t length = 0;
    std::vector<uint8_t> head;     // up to the first 64 bytes
    std::vector<int64_t> magics;   // offsets after 0, ascending
    void add(const std::vector<uint8_t>& entry);
};

// Where the next text of an archive's journal is written before it is
// renamed over the journal: ".nimbolt-journal-new-" and 16 hexadecimal
// digits of a hash of the archive's name, beside it.
std::string journalReplacementPath(const std::string& archivePath);

// Writes the journal of appending `entry` (or `bytes`) to the archive at
// `length` bytes, replacing an earlier one at once (written aside, synced,
// renamed over it; on disk before it returns); failure is fatal and leaves
// the earlier journal as it was.
void writeJournal(const std::string& archivePath, int64_t length, const std::vector<uint8_t>& entry);
void writeJournal(const std::string& archivePath, int64_t length, const AppendedBytes& bytes);

// Removes the journal; false when it could not be removed.
bool removeJournal(const std::string& archivePath);

// What the journal of an archive says about the archive's bytes.
struct JournalFinding {
    enum class Kind {
        none,         // no journal
        unwritten,    // an empty or short journal: the append stopped before its first entry byte
        stale,        // a journal that names none of the archive's bytes
        interrupted   // the bytes [start, end) are what the interrupted append wrote
    };
    Kind kind = Kind::none;
    int64_t start = 0;  // interrupted and stale: the archive's length before the append
    int64_t end = 0;
    int64_t archiveSize = 0;
};

// Reads the journal of the archive open at `fd` and holds it against the
// archive's bytes. A journal that is not one of this program's is the fatal
// error "read/write for file %s: not a NIMBOLT journal".
JournalFinding examineJournal(int fd, const std::string& archivePath);

// What every reader and writer does with an empty or short journal: it says
// so on standard error and removes it (no entry byte followed it).
void removeUnwrittenJournal(const std::string& archivePath);
