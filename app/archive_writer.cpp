// One guarded append: open and lock, undo an interrupted append, journal, write, commit or undo.
#include "app/archive_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/append_journal.h"
#include "app/archive_entry.h"
#include "app/archive_lock.h"
#include "app/entry_rollback.h"
#include "app/regular_file.h"
#include "app/run_report.h"
#include "base/fatal_error.h"

namespace {

int64_t sizeOf(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        fatalSystemError(errno, "read/write for file %s", path.c_str());
    return static_cast<int64_t>(info.st_size);
}

// Holding the lock: what an interrupted append left is undone before anything
// is appended, and its journal goes.
void undoInterruptedAppend(int fd, const std::string& path) {
    const JournalFinding journal = examineJournal(fd, path);
    if (journal.kind == JournalFinding::Kind::none)
        return;
    if (journal.kind == JournalFinding::Kind::interrupted) {
        if (ftruncate(fd, static_cast<off_t>(journal.start)) != 0)
            fatalSystemError(errno, "read/write for file %s", path.c_str());
        reportWarning(printableName(path) + ": an interrupted append was undone (cut back from " +
                      groupedCount(static_cast<uint64_t>(journal.archiveSize)) + " to " +
                      groupedCount(static_cast<uint64_t>(journal.start)) + " bytes)");
    }
    if (!removeJournal(path))
        fatalSystemError(errno, "read/write for file %s", journalPath(path).c_str());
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
                fatalError("can`t lock file %s", path_.c_str());
            if (!stillAtPath(file_, path_)) {
                std::fclose(file_);
                file_ = nullptr;
                continue;
            }
            undoInterruptedAppend(fileno(file_), path_);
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
    writeJournal(path_, entryStart_);
    // Straight to the descriptor: nothing waits in a buffer that a later
    // close could still write after the entry was undone.
    const int fd = fileno(file_);
    size_t done = 0;
    while (done < entry.size()) {
        const ssize_t wrote = ::write(fd, entry.data() + done, entry.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fatalSystemError(wrote < 0 ? errno : EIO, "read/write for file %s", path_.c_str());
        done += static_cast<size_t>(wrote);
    }
    if (fsync(fd) != 0)
        fatalSystemError(errno, "read/write for file %s", path_.c_str());
}

void ArchiveAppend::commit() {
    if (!removeJournal(path_))
        fatalSystemError(errno, "read/write for file %s", journalPath(path_).c_str());
    committed_ = true;
    armed_.reset();
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0)
        fatalSystemError(errno, "read/write for file %s", path_.c_str());
}

void appendEntry(const std::string& archivePath, const std::vector<uint8_t>& entry,
                 const std::function<void(const ArchiveAppend& append)>& check) {
    ArchiveAppend append(archivePath);
    append.write(entry);
    if (check)
        check(append);
    append.commit();
}
