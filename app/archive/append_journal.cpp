// The append journal: a few lines of text, read back and held against the archive's bytes.
#include "app/archive/append_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/archive/archive_entry.h"
#include "app/archive/journal_seam.h"
#include "app/files/descriptor_io.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"

namespace {

// The journal's text, line by line:
//   NIMBOLT journal
//   archive-length <the archive's length before the entry>
//   entry-length <the entry's length>
//   entry-head <its first bytes (up to 64), in hexadecimal>
//   entry-magics <each offset after 0 at which the entry magic occurs inside the entry>
//   end
// Earlier builds wrote one line, "NIMBOLT journal <length>"; such a journal
// says only where the entry began, and everything after that is taken to be
// the entry's.
constexpr const char* kFirstLine = "NIMBOLT journal\n";
constexpr const char* kLastLine = "end\n";
constexpr size_t kHeadLength = 64;
constexpr uint8_t kMagic[4] = {0xA4, 0x93, 0x8B, 0xEF};
// More than any journal of this program holds: a longer file is no journal.
constexpr size_t kLongestJournal = 64u << 20;

// What a journal records.
struct JournalRecord {
    bool hasEntry = false;  // false for the one-line journal of earlier builds
    int64_t length = 0;
    int64_t entryLength = 0;
    std::vector<uint8_t> head;
    std::vector<int64_t> magics;  // ascending
};

uint64_t nameHash(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Reads the whole journal; false when there is none.
bool readJournalText(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        fatalSystemError<ErrorText::readWrite>(errno, path.c_str());
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kLongestJournal) {
        close(fd);
        fatalError<ErrorText::notAJournal>(path.c_str());
    }
    text.assign(static_cast<size_t>(info.st_size), '\0');
    const int64_t got = readAt(fd, &text[0], text.size(), 0);
    const size_t done = got > 0 ? static_cast<size_t>(got) : 0;
    close(fd);
    text.resize(done);
    return true;
}

bool readNumber(const char*& at, int64_t& value) {
    if (*at < '0' || *at > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(at, &end, 10);
    if (errno != 0 || read < 0)
        return false;
    value = read;
    at = end;
    return true;
}

// "name <number>\n" at `at`.
bool readField(const char*& at, const char* name, int64_t& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(at, name, length) != 0 || at[length] != ' ')
        return false;
    at += length + 1;
    if (!readNumber(at, value) || *at != '\n')
        return false;
    ++at;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Parses the journal text into `record`. Returns false for a text that is
// not a journal at all; `complete` is false for a journal cut short.
bool parseJournal(const std::string& text, JournalRecord& record, bool& complete) {
    complete = false;
    const std::string first = kFirstLine;
    // Empty, or stopped within its first line: nothing was recorded yet.
    if (text.size() < first.size() && first.compare(0, text.size(), text) == 0)
        return true;
    const char* at = text.c_str();
    if (text.compare(0, first.size(), first) != 0) {
        // The one-line journal of earlier builds.
        const char* old = "NIMBOLT journal ";
        if (text.compare(0, std::strlen(old), old) != 0)
            return false;
        at += std::strlen(old);
        if (*at == '\0')
            return true;
        if (!readNumber(at, record.length))
            return false;
        if (*at == '\0')
            return true;  // its number may be cut short
        if (*at != '\n' || at[1] != '\0')
            return false;
        complete = true;
        return true;
    }
    // A journal is written whole before its first use; without its last
    // line it was cut short, and no entry byte followed it.
    const std::string last = kLastLine;
    if (text.size() < first.size() + last.size() || text.compare(text.size() - last.size(), last.size(), last) != 0)
        return true;
    at += first.size();
    record.hasEntry = true;
    if (!readField(at, "archive-length", record.length) || !readField(at, "entry-length", record.entryLength) ||
        record.entryLength <= 0)
        return false;
    if (std::strncmp(at, "entry-head ", 11) != 0)
        return false;
    at += 11;
    while (*at != '\n') {
        const int high = hexDigit(at[0]);
        const int low = high < 0 ? -1 : hexDigit(at[1]);
        if (low < 0 || record.head.size() >= kHeadLength)
            return false;
        record.head.push_back(static_cast<uint8_t>(high * 16 + low));
        at += 2;
    }
    ++at;
    if (record.head.empty() || static_cast<int64_t>(record.head.size()) > record.entryLength ||
        std::strncmp(at, "entry-magics", 12) != 0)
        return false;
    at += 12;
    while (*at == ' ') {
        ++at;
        int64_t offset = 0;
        if (!readNumber(at, offset) || offset <= (record.magics.empty() ? 0 : record.magics.back()) ||
            offset >= record.entryLength)
            return false;
        record.magics.push_back(offset);
    }
    if (*at != '\n' || std::strcmp(at + 1, kLastLine) != 0)
        return false;
    complete = true;
    return true;
}

std::string journalText(int64_t length, const AppendedBytes& bytes) {
    std::string text = kFirstLine;
    text += "archive-length " + std::to_string(length) + "\n";
    text += "entry-length " + std::to_string(bytes.length) + "\n";
    text += "entry-head ";
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t byte : bytes.head) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    text += "\nentry-magics";
    for (int64_t offset : bytes.magics)
        text += " " + std::to_string(offset);
    text += "\n";
    text += kLastLine;
    return text;
}

// Where the bytes of the interrupted append end: the first entry magic after
// its start that is not one of its own (the start of bytes appended after it),
// or as far as its entry reaches, or the archive's end. Reads the archive
// from the entry's start.
int64_t interruptedEnd(int fd, const std::string& archivePath, const JournalRecord& record, int64_t size) {
    const int64_t start = record.length;
    const int64_t reach = size < start + record.entryLength ? size : start + record.entryLength;
    // Magics may start up to `reach` (one right after a complete entry) and end before `size`.
    const int64_t scanEnd = reach + 4 <= size ? reach + 4 : size;
    std::vector<uint8_t> chunk(1 << 20);
    size_t nextOwn = 0;
    uint8_t carry[3];
    size_t carried = 0;
    int64_t chunkStart = start;
    while (chunkStart < scanEnd) {
        const size_t want =
            static_cast<size_t>(scanEnd - chunkStart < static_cast<int64_t>(chunk.size() - 3) ? scanEnd - chunkStart
                                                                                               : chunk.size() - 3);
        std::memcpy(chunk.data(), carry, carried);
        const int64_t got = readAt(fd, chunk.data() + carried, want, chunkStart);
        if (got < 0)
            fatalSystemError<ErrorText::readWrite>(errno, archivePath.c_str());
        if (got == 0)
            break;
        const size_t have = carried + static_cast<size_t>(got);
        const int64_t base = chunkStart - static_cast<int64_t>(carried);  // archive offset of chunk[0]
        for (size_t i = 0; i + 4 <= have; ++i) {
            const void* found = std::memchr(&chunk[i], kMagic[0], have - 3 - i);
            if (found == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(found) - chunk.data());
            const int64_t at = base + static_cast<int64_t>(i);
            if (at <= start || at > reach || std::memcmp(&chunk[i], kMagic, 4) != 0)
                continue;
            const int64_t offset = at - start;
            while (nextOwn < record.magics.size() && record.magics[nextOwn] < offset)
                ++nextOwn;
            if (nextOwn < record.magics.size() && record.magics[nextOwn] == offset)
                continue;
            return at;
        }
        carried = have < 3 ? have : 3;
        std::memcpy(carry, chunk.data() + have - carried, carried);
        chunkStart += got;
    }
    return reach;
}

// True when the archive holds the journal's first entry bytes at its start, as far as `end`.
bool headMatches(int fd, const std::string& archivePath, const JournalRecord& record, int64_t end) {
    const int64_t available = end - record.length;
    const size_t length = static_cast<size_t>(
        available < static_cast<int64_t>(record.head.size()) ? available : static_cast<int64_t>(record.head.size()));
    std::vector<uint8_t> bytes(length);
    const int64_t got = readAt(fd, bytes.data(), length, record.length);
    if (got < 0)
        fatalSystemError<ErrorText::readWrite>(errno, archivePath.c_str());
    return static_cast<size_t>(got) == length && std::memcmp(bytes.data(), record.head.data(), length) == 0;
}

}  // namespace

std::string journalPath(const std::string& archivePath) {
    const size_t slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : archivePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    const std::string plain = name + ".journal";
    if (plain.size() <= NAME_MAX)
        return folder + plain;
    char hashed[40];
    std::snprintf(hashed, sizeof hashed, ".nimbolt-journal-%016" PRIx64, nameHash(name));
    return folder + hashed;
}

void AppendedBytes::add(const std::vector<uint8_t>& entry) {
    for (size_t i = 0; i < entry.size() && head.size() < kHeadLength; ++i)
        head.push_back(entry[i]);
    const uint8_t* const begin = entry.data();
    const uint8_t* const last = begin + (entry.size() >= 4 ? entry.size() - 3 : 0);  // past the last magic's start
    // The entry's own start is a magic inside the append unless it is the first.
    for (const uint8_t* at = length == 0 ? begin + 1 : begin; at < last; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, kMagic[0], static_cast<size_t>(last - at)));
        if (at == nullptr)
            break;
        if (std::memcmp(at, kMagic, 4) == 0)
            magics.push_back(length + (at - begin));
    }
    length += static_cast<int64_t>(entry.size());
}

void writeJournal(const std::string& archivePath, int64_t length, const std::vector<uint8_t>& entry) {
    AppendedBytes bytes;
    bytes.add(entry);
    writeJournal(archivePath, length, bytes);
}

std::string journalReplacementPath(const std::string& archivePath) {
    const size_t slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : archivePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    char hashed[48];
    std::snprintf(hashed, sizeof hashed, ".nimbolt-journal-new-%016" PRIx64, nameHash(name));
    return folder + hashed;
}

void writeJournal(const std::string& archivePath, int64_t length, const AppendedBytes& bytes) {
    // The new text goes under another name first and is renamed over the
    // journal once it is on disk: the journal is at every moment either the
    // earlier one, which covers the entries this append wrote before (the
    // earlier pieces of a whole), or the new one. Written in place, a kill
    // between emptying it and writing it again would leave an empty journal,
    // taken for an append stopped before its first byte, and those entries
    // would stay in the archive without the rest of their whole.
    const std::string path = journalPath(archivePath);
    const std::string replacement = journalReplacementPath(archivePath);
    const int fd = open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        fatalSystemError<ErrorText::readWrite>(errno, replacement.c_str());
    const std::string text = journalText(length, bytes);
    const bool written = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written) {
        unlink(replacement.c_str());
        fatalSystemError<ErrorText::readWrite>(error, replacement.c_str());
    }
    beforeJournalReplaced(path, replacement);
    if (rename(replacement.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        unlink(replacement.c_str());
        fatalSystemError<ErrorText::readWrite>(renameError, path.c_str());
    }
    // The rename is on disk before the entry's bytes are (a file system that
    // cannot sync a folder says EINVAL: there is nothing more to do then).
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        const bool synced = fsync(folderFd) == 0 || errno == EINVAL;
        const int syncError = errno;
        close(folderFd);
        if (!synced)
            fatalSystemError<ErrorText::readWrite>(syncError, folder.c_str());
    }
}

bool removeJournal(const std::string& archivePath) {
    // A replacement that a killed run left behind goes with the journal.
    unlink(journalReplacementPath(archivePath).c_str());
    const std::string path = journalPath(archivePath);
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

JournalFinding examineJournal(int fd, const std::string& archivePath) {
    JournalFinding finding;
    const std::string path = journalPath(archivePath);
    std::string text;
    if (!readJournalText(path, text))
        return finding;
    JournalRecord record;
    bool complete = false;
    if (!parseJournal(text, record, complete))
        fatalError<ErrorText::notAJournal>(path.c_str());
    if (!complete) {
        finding.kind = JournalFinding::Kind::unwritten;
        return finding;
    }
    struct stat info;
    if (fstat(fd, &info) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, archivePath.c_str());
    finding.archiveSize = static_cast<int64_t>(info.st_size);
    finding.kind = JournalFinding::Kind::stale;
    finding.start = record.length;
    // The archive is not longer than before the append: nothing of it is there (or it was cut back).
    if (finding.archiveSize <= record.length)
        return finding;
    int64_t end = finding.archiveSize;
    if (record.hasEntry) {
        end = interruptedEnd(fd, archivePath, record, finding.archiveSize);
        // Other bytes than the entry's first ones: the append wrote nothing, others did.
        if (!headMatches(fd, archivePath, record, end))
            return finding;
    }
    finding.kind = JournalFinding::Kind::interrupted;
    finding.start = record.length;
    finding.end = end;
    return finding;
}

void removeUnwrittenJournal(const std::string& archivePath) {
    const std::string path = journalPath(archivePath);
    const bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
    reportWarning(printableName(path) + ": an append stopped before its first byte left this journal " +
                  (removed ? "empty or short: removed" : "empty or short; it could not be removed: " +
                                                            systemErrorText(errno)));
}
