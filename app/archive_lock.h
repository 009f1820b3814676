// Archives opened under a lock, so that two runs never write one archive at
// once and an archive is never deleted while another run appends to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens the archive for appending (creating it when missing; `created` says
// so) and takes its exclusive lock: while another run holds the archive, this
// one says so on standard error and waits. A lock that cannot be had at all
// (a file system without locks) is the fatal error "can`t lock file %s",
// before anything is written. Holding the lock, it then undoes an append that
// was cut off (append_journal.h). The lock lasts until the file is closed.
FILE* openArchiveForAppending(const std::string& path, bool& created);

// Opens an archive for reading under a shared lock (no append is under way
// while it is read), or under the exclusive lock when it is to be deleted
// afterwards (-d), which must then be had. `journalLength` is the length
// recorded by the journal of an append that was cut off, or -1 when there is
// none: bytes from there on belong to no complete entry.
FILE* openArchiveForReading(const std::string& path, bool exclusive, int64_t& journalLength);
