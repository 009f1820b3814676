// The append journal: one line, "NIMBOLT journal <length>".
#include "app/append_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/fatal_error.h"

namespace {

// Keeps an archive's pre-append length in a small text file beside it, and later compares that
// number with the archive's current size to find the bytes a cut-off append left. Writing and
// reading share this one format, so a change here makes journals already on disk unreadable.
// Examining a journal changes nothing on disk; cutting back the archive and removing the journal
// are left to the caller.
constexpr const char* kJournalFormat = "NIMBOLT journal %" PRId64 "\n";

// True when the archive has a journal; `length` is the length it records.
bool readJournal(const std::string& archivePath, int64_t& length) {
    const std::string path = journalPath(archivePath);
    // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fatalSystemError(errno, "read/write for file %s", path.c_str());
    }
    char text[64];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    // A failed or empty read becomes an empty string, which the parse below rejects as no journal.
    text[got > 0 ? got : 0] = '\0';
    int64_t value = -1;
    if (std::sscanf(text, kJournalFormat, &value) != 1 || value < 0)
        fatalError("read/write for file %s: not a NIMBOLT journal", path.c_str());
    length = value;
    return true;
}

}  // namespace

std::string journalPath(const std::string& archivePath) { return archivePath + ".journal"; }

void writeJournal(const std::string& archivePath, int64_t length) {
    const std::string path = journalPath(archivePath);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        fatalSystemError(errno, "read/write for file %s", path.c_str());
    char text[64];
    const int n = std::snprintf(text, sizeof text, kJournalFormat, length);
    // A short write counts as failure, and fsync runs only after a full one.
    const bool written = write(fd, text, static_cast<size_t>(n)) == n && fsync(fd) == 0;
    // Saved now because close and unlink may overwrite errno.
    const int error = errno;
    close(fd);
    if (!written) {
        unlink(path.c_str());
        fatalSystemError(error, "read/write for file %s", path.c_str());
    }
}

bool removeJournal(const std::string& archivePath) {
    const std::string path = journalPath(archivePath);
    // A journal that is already gone counts as removed.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

JournalFinding examineJournal(int fd, const std::string& archivePath) {
    JournalFinding finding;
    int64_t length = 0;
    if (!readJournal(archivePath, length))
        return finding;
    struct stat info;
    if (fstat(fd, &info) != 0)
        fatalSystemError(errno, "read/write for file %s", archivePath.c_str());
    finding.archiveSize = static_cast<int64_t>(info.st_size);
    // The archive is never longer before an append than after it began; a
    // shorter one was cut back already.
    if (finding.archiveSize <= length) {
        finding.kind = JournalFinding::Kind::stale;
        return finding;
    }
    finding.kind = JournalFinding::Kind::interrupted;
    // With a recorded length of 1000 and an archive of 1300 bytes, the range is [1000, 1300).
    finding.start = length;
    finding.end = finding.archiveSize;
    return finding;
}
