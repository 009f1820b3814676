// One guarded append: open and lock, undo an interrupted append, journal, write, commit or undo.
#include "app/archive/archive_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/archive/append_journal.h"
#include "app/archive/archive_entry.h"
#include "app/archive/archive_lock.h"
#include "app/files/descriptor_io.h"
#include "app/run/entry_rollback.h"
#include "app/files/regular_file.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"

namespace {

int64_t sizeOf(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    return static_cast<int64_t>(info.st_size);
}

void copyRange(int from, int to, int64_t start, int64_t end, const std::string& path, const std::string& copy) {
    std::vector<uint8_t> chunk(1 << 20);
    while (start < end) {
        const size_t want = static_cast<size_t>(end - start < static_cast<int64_t>(chunk.size()) ? end - start
                                                                                                : chunk.size());
        const int64_t got = readAt(from, chunk.data(), want, start);
        if (got <= 0)
            fatalSystemError<ErrorText::readWrite>(got < 0 ? errno : EIO, path.c_str());
        if (!writeAll(to, chunk.data(), static_cast<size_t>(got)))
            fatalSystemError<ErrorText::readWrite>(errno, copy.c_str());
        start += got;
    }
}

// The archive without the bytes [start, end) of an interrupted append that
// others follow: written whole beside it, locked, and renamed over it, so
// that a run stopped meanwhile leaves the archive and its journal as they
// were. Returns the new archive, open for appending and locked.
FILE* rewriteWithout(FILE* archive, const std::string& path, const JournalFinding& journal) {
    const size_t slash = path.rfind('/');
    std::string name = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ".nimbolt-rewrite-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC | O_APPEND);
    if (fd < 0)
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    try {
        struct stat info;
        const int old = fileno(archive);
        if (fstat(old, &info) != 0)
            fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
        copyRange(old, fd, 0, journal.start, path, name);
        copyRange(old, fd, journal.end, journal.archiveSize, path, name);
        if (fchmod(fd, info.st_mode & 07777) != 0 || fsync(fd) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            rename(name.c_str(), path.c_str()) != 0)
            fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    } catch (...) {
        unlink(name.c_str());
        close(fd);
        throw;
    }
    FILE* rewritten = fdopen(fd, "ab");
    if (rewritten == nullptr)
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    std::fclose(archive);
    return rewritten;
}

// Holding the lock: what an interrupted append left is undone before anything
// is appended, and its journal goes. Only the bytes that append wrote go:
// bytes appended after them stay. `archive` may be replaced by a new file.
void undoInterruptedAppend(FILE*& archive, const std::string& path) {
    const JournalFinding journal = examineJournal(fileno(archive), path);
    switch (journal.kind) {
    case JournalFinding::Kind::none:
        return;
    case JournalFinding::Kind::unwritten:
        removeUnwrittenJournal(path);
        return;
    case JournalFinding::Kind::stale:
        if (journal.archiveSize > journal.start)
            reportWarning(printableName(path) + ": the " +
                          groupedCount(static_cast<uint64_t>(journal.archiveSize - journal.start)) +
                          " bytes after the first " + groupedCount(static_cast<uint64_t>(journal.start)) +
                          " are not what the interrupted append of its journal " +
                          printableName(journalPath(path)) + " wrote: kept");
        break;
    case JournalFinding::Kind::interrupted:
        if (journal.end >= journal.archiveSize) {
            if (ftruncate(fileno(archive), static_cast<off_t>(journal.start)) != 0)
                fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
            reportWarning(printableName(path) + ": an interrupted append was undone (cut back from " +
                          groupedCount(static_cast<uint64_t>(journal.archiveSize)) + " to " +
                          groupedCount(static_cast<uint64_t>(journal.start)) + " bytes)");
        } else {
            archive = rewriteWithout(archive, path, journal);
            reportWarning(printableName(path) + ": an interrupted append was undone (its " +
                          groupedCount(static_cast<uint64_t>(journal.end - journal.start)) + " bytes at " +
                          groupedCount(static_cast<uint64_t>(journal.start)) + " were removed; the " +
                          groupedCount(static_cast<uint64_t>(journal.archiveSize - journal.end)) +
                          " bytes appended after them were kept)");
        }
        break;
    }
    if (!removeJournal(path))
        fatalSystemError<ErrorText::readWrite>(errno, journalPath(path).c_str());
}

}  // namespace

ArchiveAppend::ArchiveAppend(const std::string& path) : path_(path) {
    open();
    try {
        armed_.reset(new ArmedAppend(fileno(file_), entryStart_, created_, path_, journalPath(path_)));
    } catch (...) {
        if (created_)
            unlink(path_.c_str());
        std::fclose(file_);
        throw;
    }
}

void ArchiveAppend::open() {
    for (;;) {
        file_ = openRegularForAppending(path_, created_);
        try {
            if (!lockArchive(file_, path_, true))
                fatalError<ErrorText::cantLockFile>(path_.c_str());
            if (!stillAtPath(file_, path_)) {
                std::fclose(file_);
                file_ = nullptr;
                continue;
            }
            undoInterruptedAppend(file_, path_);
            entryStart_ = sizeOf(fileno(file_), path_);
            return;
        } catch (...) {
            // Nothing of this run may stay behind: not even the empty archive it created.
            if (created_)
                unlink(path_.c_str());
            std::fclose(file_);
            file_ = nullptr;
            throw;
        }
    }
}

ArchiveAppend::~ArchiveAppend() {
    if (!committed_)
        undo();
    if (file_ != nullptr)
        std::fclose(file_);
}

void ArchiveAppend::undo() {
    // The signal handler may have done it already; then the process is ending anyway.
    if (armed_ && armed_->disarm()) {
        const std::string journal = journalPath(path_);
        undoAppend(fileno(file_), entryStart_, created_, path_.c_str(), journal.c_str());
    }
    armed_.reset();
}

int ArchiveAppend::descriptor() const { return fileno(file_); }

void ArchiveAppend::write(const std::vector<uint8_t>& entry) {
    // The journal is on disk before the first byte of the entry, and goes once
    // the whole entry is: a run killed in between leaves it for the next one.
    appended_.add(entry);
    writeJournal(path_, entryStart_, appended_);
    // Straight to the descriptor: nothing waits in a buffer that a later
    // close could still write after the entry was undone.
    const int fd = fileno(file_);
    if (!writeAll(fd, entry.data(), entry.size()))
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
    if (fsync(fd) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
}

void ArchiveAppend::commit() {
    if (!removeJournal(path_))
        fatalSystemError<ErrorText::readWrite>(errno, journalPath(path_).c_str());
    committed_ = true;
    armed_.reset();
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, path_.c_str());
}

void appendEntry(const std::string& archivePath, const std::vector<uint8_t>& entry,
                 const std::function<void(const ArchiveAppend& append)>& check) {
    ArchiveAppend append(archivePath);
    append.write(entry);
    if (check)
        check(append);
    append.commit();
}
