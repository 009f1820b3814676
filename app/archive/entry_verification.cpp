// Reading a just-written entry back from the disk and comparing it with its source.
#include "app/archive/entry_verification.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/verification_seam.h"
#include "app/archive/link_entries.h"
#include "app/files/source_snapshot.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "tricks/coding_context.h"

namespace {

// Decodes a just-written entry again from the archive and holds it against its source, so that the
// caller learns whether the source may go. Two outcomes stay apart throughout: a fault in the
// entry is a fatal error, while a source that has changed comes back as a non-empty reason to keep
// it. Regular files are compared byte for byte, links and folders by kind and target. The
// functions that take a written path open a finished archive of one entry and run the same checks
// at offset 0.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads the entry back into `entry`: why it cannot be, or "" when it was.
std::string readBack(int archiveFd, const std::string& archivePath, int64_t entryStart, size_t entryLength,
                     DecodedEntry& entry) {
    // A reading handle of its own on the archive the append holds open.
    const int readFd = dup(archiveFd);
    // The duplicate shares its file position with archiveFd, so reading here moves the append's
    // position too. The descriptor must have been opened for reading.
    FilePtr archive(readFd >= 0 ? fdopen(readFd, "rb") : nullptr);
    if (!archive) {
        const int error = errno;
        // When fdopen fails nothing owns the duplicate yet, so it is closed by hand, with errno
        // saved first because close may change it. After success fclose closes the duplicate
        // alone.
        if (readFd >= 0)
            close(readFd);
        return "can`t read the archive: " + systemErrorText(error);
    }
    // An engine of its own: the entry is read back after its coding, on whatever thread commits it.
    std::unique_ptr<Engine> engine(new Engine);
    CodingContext context;
    context.engine = engine.get();
    try {
        ArchiveReader reader(archive.get(), archivePath, entryStart);
        if (!reader.nextEntry())
            return "the entry is not there";
        entry = readEntry(context, archive.get(), archivePath, 0);
        // entryLength counts four bytes that packedLength() leaves out: an entry written as 100
        // bytes must read back as 96. This catches an entry that decodes well but ends in the
        // wrong place.
        if (reader.packedLength() + 4 != entryLength)
            return "the entry read back ends elsewhere than it was written";
    } catch (const FatalError& error) {
        // A break or cancellation says nothing about the entry, so it travels on instead of being
        // reported as a failed verification.
        if (error.kind() == ErrorKind::userBreak || error.kind() == ErrorKind::cancelled)
            throw;
        return error.what();
    }
    return "";
}

// Why the entry does not give back the source, or "" when it does; `changed`
// is why the source is no longer what was read.
std::string entryProblem(int archiveFd, const std::string& archivePath, int64_t entryStart, size_t entryLength,
                         const SourceSnapshot& source, std::string& changed) {
    DecodedEntry entry;
    const std::string unread = readBack(archiveFd, archivePath, entryStart, entryLength, entry);
    // The entry is judged first: one that cannot be decoded is a failure even when the source has
    // changed as well.
    if (!unread.empty())
        return unread;

    // The file that was read, through its own descriptor: a name that now
    // means a FIFO or a folder is never opened.
    changed = source.change("");
    // An empty result with `changed` set means the bytes were not judged. Comparing with an
    // altered file would blame a good entry.
    if (!changed.empty())
        return "";
    std::vector<uint8_t> original;
    if (!source.readBytes(original))
        return "can`t read the file again";
    // Asked again because the file may have changed while it was being read; only after this does
    // a difference count against the entry.
    changed = source.change("");
    if (!changed.empty())
        return "";
    // The sizes are compared first so that memcmp stays within both buffers. An empty file skips
    // memcmp, as the vector's pointer may then be null.
    if (original.size() != static_cast<size_t>(entry.data->capacity) ||
        (!original.empty() && std::memcmp(original.data(), entry.data->begin(), original.size()) != 0))
        return "the entry restores other data than the file holds";
    return "";
}

}  // namespace

std::string verifyWrittenEntry(int archiveFd, const std::string& archivePath, int64_t entryStart,
                               size_t entryLength, const std::string& sourcePath, const SourceSnapshot& source) {
    beforeVerifyingEntry(archivePath, static_cast<long>(entryStart), entryLength, sourcePath);
    std::string changed;
    const std::string problem = entryProblem(archiveFd, archivePath, entryStart, entryLength, source, changed);
    // `problem` and `changed` are never both set, since entryProblem returns "" whenever it
    // reports a change.
    if (!problem.empty())
        fatalError<ErrorText::verificationFailed>(printableName(sourcePath).c_str(), problem.c_str());
    return changed;
}

std::string verifyWrittenFile(const std::string& writtenPath, size_t entryLength, const std::string& sourcePath,
                              const SourceSnapshot& source) {
    const int fd = open(writtenPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fatalSystemError<ErrorText::verificationCantOpen>(errno, printableName(sourcePath).c_str());
    std::string changed;
    // The fatal error of a failed verification leaves as an exception, so the descriptor is closed
    // on that way out too.
    try {
        changed = verifyWrittenEntry(fd, writtenPath, 0, entryLength, sourcePath, source);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return changed;
}

std::string verifyWrittenOtherEntry(int archiveFd, const std::string& archivePath, int64_t entryStart,
                                    size_t entryLength, const FileListEntry& file) {
    beforeVerifyingEntry(archivePath, static_cast<long>(entryStart), entryLength, file.path);
    DecodedEntry entry;
    std::string problem = readBack(archiveFd, archivePath, entryStart, entryLength, entry);
    if (problem.empty()) {
        // This is the test restoreOtherEntry applies before restoring, so an entry it would refuse
        // as damaged fails here while the source still exists.
        problem = otherEntryProblem(entry.header, entry.trailer, *entry.data);
        const std::string text(reinterpret_cast<const char*>(entry.data->begin()),
                               static_cast<size_t>(entry.data->capacity));
        // The kind the walk saw selects the flag that must be set. A symbolic link to "../b"
        // passes only with its flag set and the data exactly "../b"; the last arm expects a
        // folder.
        const bool same =
            file.kind == EntryKind::hardLink       ? entry.trailer.hasHardLink && entry.trailer.hardLinkPath == file.linkTarget
            : file.kind == EntryKind::symbolicLink ? entry.trailer.symbolicLink && text == file.linkTarget
                                                   : entry.trailer.folderEntry;
        if (problem.empty() && !same)
            problem = "the entry restores something else than was stored";
    }
    if (!problem.empty())
        fatalError<ErrorText::verificationFailed>(printableName(file.path).c_str(), problem.c_str());
    // Reached only with a sound entry. A folder gets a reason to stay even so.
    return otherSourceChange(file);
}

std::string verifyWrittenOtherFile(const std::string& writtenPath, size_t entryLength, const FileListEntry& file) {
    const int fd = open(writtenPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fatalSystemError<ErrorText::verificationCantOpen>(errno, printableName(file.path).c_str());
    std::string changed;
    try {
        changed = verifyWrittenOtherEntry(fd, writtenPath, 0, entryLength, file);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return changed;
}
