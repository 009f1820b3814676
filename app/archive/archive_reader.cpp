// The walk over an archive's entries, with the lock and the journal rule applied on the way.
#include "app/archive/archive_reader.h"

#include <cerrno>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_lock.h"
#include "app/archive/entry_damage.h"
#include "app/files/regular_file.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"

namespace {

// Built byte by byte, so the result does not depend on the host's byte order: A4 93 8B EF gives
// 0xEF8B93A4. The casts come before the shifts to keep the top byte out of signed int.
uint32_t littleEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

ArchiveReader::ArchiveReader(const std::string& path, Lock lock) : path_(path), owned_(true) {
    file_ = openRegularForReading(path);
    // The destructor does not run when a constructor throws, so the file has to be closed here.
    try {
        const bool exclusive = lock == Lock::exclusive;
        // Only an exclusive lock must be had: on a file system without locks, a shared reader goes
        // on unlocked.
        if (!lockArchive(file_, path, exclusive) && exclusive)
            fatalError<ErrorText::cantLockFile>(path.c_str());
        journal_ = examineJournal(fileno(file_), path);
        // Under the lock no append is under way: a journal without its record is a leftover.
        if (journal_.kind == JournalFinding::Kind::unwritten)
            removeUnwrittenJournal(path);
    } catch (...) {
        std::fclose(file_);
        throw;
    }
}

ArchiveReader::ArchiveReader(FILE* file, const std::string& path, int64_t start)
    : path_(path), file_(file), start_(start) {
    // An error flag left on the caller's stream would otherwise make nextEntry() fail after a good
    // read.
    std::clearerr(file_);
    if (fseeko(file_, static_cast<off_t>(start), SEEK_SET) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
}

ArchiveReader::~ArchiveReader() {
    if (owned_ && file_ != nullptr)
        std::fclose(file_);
}

void ArchiveReader::rewind() {
    std::clearerr(file_);
    if (fseeko(file_, static_cast<off_t>(start_), SEEK_SET) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
    number_ = 0;
    entryStart_ = 0;
    // The journal finding is kept, so the next walk meets the interrupted bytes again and has to
    // pass over them again.
    passedOver_ = false;
}

FILE* ArchiveReader::release() {
    FILE* file = file_;
    // With file_ null the destructor closes nothing; closing is now up to the caller, and this
    // reader can't walk any further.
    file_ = nullptr;
    return file;
}

uint64_t ArchiveReader::packedLength() const {
    const int64_t now = static_cast<int64_t>(ftello(file_));
    // The 4 is the magic: an entry at 100 with reading at 350 gives 246. A failed ftello (-1)
    // gives 0.
    return now > entryStart_ + 4 ? static_cast<uint64_t>(now - entryStart_ - 4) : 0;
}

void ArchiveReader::interruptedWrite() const {
    fatalError<ErrorText::interruptedWrite>(path_.c_str(), number_, journalPath(path_).c_str(), path_.c_str());
}

bool ArchiveReader::nextEntry() {
    // Counted before the end is noticed: after three entries, the call that returns false leaves
    // entryNumber() at 4.
    ++number_;
    int64_t at = static_cast<int64_t>(ftello(file_));
    if (journal_.kind == JournalFinding::Kind::interrupted && !passedOver_ && at >= journal_.start) {
        // The interrupted append's bytes end the archive, or an entry before
        // them ran into them: nothing after this point is a complete entry.
        if (at != journal_.start || journal_.end >= journal_.archiveSize)
            interruptedWrite();
        if (warnings_)
            reportWarning(printableName(path_) + ": bytes " + groupedCount(static_cast<uint64_t>(journal_.start)) +
                          " to " + groupedCount(static_cast<uint64_t>(journal_.end)) +
                          " are what an interrupted append wrote (its journal " + printableName(journalPath(path_)) +
                          " remains): passed over; the next e -f" + printableName(path_) + " removes them");
        if (fseeko(file_, static_cast<off_t>(journal_.end), SEEK_SET) != 0)
            fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
        // Later entries also lie past journal_.start; without this flag each of them would be
        // taken for the interrupted append.
        passedOver_ = true;
        at = journal_.end;
    }
    entryStart_ = at;
    uint8_t magic[4];
    const size_t got = std::fread(magic, 1, 4, file_);
    if (std::ferror(file_))
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
    // No byte at all is the regular end, also for an empty archive, which thus has no entries and
    // no error.
    if (got == 0)
        return false;
    if (got < 4 || littleEndian32(magic) != kEntryMagic) {
        // Before any entry was found, a wrong or short magic means another kind of file; later it
        // is damage between entries.
        if (number_ == 1)
            fatalError<ErrorText::notAnArchive>(path_.c_str());
        entryDamage<ErrorText::damagedEntryDetail>(path_, number_, "", path_.c_str(),
                                                   got < 4 ? "stray bytes after the last entry" : "no entry magic");
    }
    return true;
}

bool isArchiveOrEmpty(const std::string& path) {
    try {
        ArchiveReader reader(path, ArchiveReader::Lock::shared);
        uint8_t bytes[4];
        const size_t got = std::fread(bytes, 1, 4, reader.file());
        // An empty read counts as an empty archive only without a read error; one to three bytes
        // are refused.
        return got == 0 ? !std::ferror(reader.file()) : got == 4 && littleEndian32(bytes) == kEntryMagic;
    } catch (const FatalError&) {
        // A file that can't be opened or examined gives false too, with no message from here.
        return false;
    }
}
