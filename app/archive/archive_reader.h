// Reading an archive: the one place that knows the container around the
// entries (the entry magic, where each entry starts, the walk from one entry
// to the next, the journal of an interrupted append and the archive's lock).
// Restoring (d), testing and listing (t, l) and the read-back of -d all walk
// archives through it, so they agree on what an archive is and on the words
// for what is wrong with one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/archive/append_journal.h"

// Magic at the start of every entry, stored least significant byte first (A4 93 8B EF).
constexpr uint32_t kEntryMagic = 0xEF8B93A4;

class ArchiveReader {
public:
    enum class Lock { shared, exclusive };

    // Opens the archive at `path` (a regular file only) under its lock:
    // shared, so that no append is under way while it is read, or exclusive
    // when it is to be deleted afterwards (-d), which must then be had ("can`t
    // lock file %s"). Its journal, if any, is then held against it.
    ArchiveReader(const std::string& path, Lock lock);
    // Reads entries of an archive that is open already (the caller keeps
    // `file`), from the entry at offset `start` on, with no lock and no
    // journal: the read-back of an entry just written, tests, fuzzing.
    ArchiveReader(FILE* file, const std::string& path, int64_t start);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Moves to the next entry, past the one before (which must have been read
    // to its end): true with file() just after the entry's magic, false at the
    // archive's end. Fatal errors, all "read/write for file <archive>: ...":
    // "not a NIMBOLT archive" (the first entry has no magic), "damaged archive
    // (entry N: no entry magic)" or "(entry N: stray bytes after the last
    // entry)" between entries, and "interrupted write (entry N was cut off;
    // ...)" where the bytes of an interrupted append reach the archive's end.
    // The bytes of an interrupted append that others follow are passed over,
    // with a warning.
    bool nextEntry();

    FILE* file() const { return file_; }
    const std::string& path() const { return path_; }
    // The entry's number, 1 for the first of the archive.
    uint32_t entryNumber() const { return number_; }
    // The offset of the entry's magic.
    int64_t entryStart() const { return entryStart_; }
    // The entry's bytes after its magic, up to where reading stands now: once
    // the entry is decoded, its packed length.
    uint64_t packedLength() const;
    // True once the bytes of an interrupted append were passed over.
    bool passedOverInterrupted() const { return passedOver_; }

    // Hands the open file (with its lock) to the caller: -d keeps an archive
    // locked until it is deleted.
    FILE* release();

    // Goes back before the first entry (at `start` for a reader of an open
    // file), for a second walk over the entries (the first reads only their
    // header streams and is walked with warnings off, so that the warning
    // about bytes passed over comes in its place in the second).
    void rewind();
    void setWarnings(bool on) { warnings_ = on; }

private:
    [[noreturn]] void interruptedWrite() const;

    std::string path_;
    FILE* file_ = nullptr;
    bool owned_ = false;
    uint32_t number_ = 0;
    int64_t entryStart_ = 0;
    JournalFinding journal_;
    bool passedOver_ = false;
    bool warnings_ = true;  // the bytes passed over are reported
    int64_t start_ = 0;
};

// The check of -f: true when the file at `path` can take entries, i.e. it
// starts with the entry magic or is empty (an archive of no entries, which a
// run stopped right after creating it leaves). Read under the shared lock, so
// that an append under way is waited for.
bool isArchiveOrEmpty(const std::string& path);
