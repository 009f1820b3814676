// Appending an entry to an archive: under the archive's lock, behind its
// journal, and undone by its guard unless it was committed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive/append_journal.h"

class ArmedAppend;

// One append. The constructor opens the archive (creating it when missing)
// and takes its exclusive lock: while another run holds it, this one says so
// and waits; a lock that cannot be had at all (a file system without locks)
// is the fatal error "can`t lock file %s" before anything is written. Holding
// the lock, it deals with what an interrupted append left (append_journal.h).
// From then until commit() the archive is guarded: a fatal error, any other
// way out of the scope, and a terminating signal put it back as it was, and
// remove it when this append created it.
class ArchiveAppend {
public:
    explicit ArchiveAppend(const std::string& path);
    ~ArchiveAppend();
    ArchiveAppend(const ArchiveAppend&) = delete;
    ArchiveAppend& operator=(const ArchiveAppend&) = delete;

    // Writes the journal, then the entry's bytes, flushed and on disk; a
    // failure is the fatal error "read/write for file %s" with its cause.
    // Further calls append further entries to the same append (the pieces of
    // one whole): the journal covers them all, and they are kept or undone
    // together.
    void write(const std::vector<uint8_t>& entry);
    // Keeps the entry: its journal goes and the archive is closed.
    void commit();

    const std::string& path() const { return path_; }
    // The archive's descriptor, open for reading too: the read-back of -d
    // reads the entry through it rather than by the archive's name.
    int descriptor() const;
    // Where the entry starts (the archive's length before it).
    int64_t entryStart() const { return entryStart_; }

private:
    void open();
    void undo();

    std::string path_;
    FILE* file_ = nullptr;
    bool created_ = false;
    bool committed_ = false;
    int64_t entryStart_ = 0;
    AppendedBytes appended_;  // what this append has written so far
    std::unique_ptr<ArmedAppend> armed_;
};

// Appends finished entry bytes to `archivePath` in one guarded append.
// `check`, when given, runs once the entry is on disk, while it can still be
// undone: a fatal error it throws cuts the entry back off.
void appendEntry(const std::string& archivePath, const std::vector<uint8_t>& entry,
                 const std::function<void(const ArchiveAppend& append)>& check = nullptr);
