// Reading a just-written entry back from the disk and comparing it with its source.
#include "app/entry_verification.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/archive_entry.h"
#include "base/fatal_error.h"
#include "base/open_file.h"
#include "base/stream_buffer.h"
#include "engine/coding_context.h"

namespace {

// Proves that an entry on disk restores its source by decoding it anew and comparing the bytes.
// verifyWrittenEntry runs the hook held here, if one is set, and then asks entryProblem for a
// reason. An empty reason lets the caller go on; any other becomes the fatal error.
VerificationHook g_hook = nullptr;

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose, and
// every early return closes what was opened.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Why the entry does not give back the source, or "" when it does.
std::string entryProblem(const std::string& archivePath, long entryStart, size_t entryLength,
                         const std::string& sourcePath) {
    FilePtr archive(std::fopen(archivePath.c_str(), "rb"));
    if (!archive)
        return "can`t open the archive: " + systemErrorText(errno);
    uint8_t magic[4];
    // The magic is put together lowest byte first. Reading it leaves the position 4 bytes past
    // entryStart, which is where readEntry takes over.
    if (std::fseek(archive.get(), entryStart, SEEK_SET) != 0 || std::fread(magic, 1, 4, archive.get()) != 4 ||
        (static_cast<uint32_t>(magic[0]) | (static_cast<uint32_t>(magic[1]) << 8) |
         (static_cast<uint32_t>(magic[2]) << 16) | (static_cast<uint32_t>(magic[3]) << 24)) != kEntryMagic)
        return "the entry does not start with the entry magic";
    CodingContext context;
    DecodedEntry entry;
    try {
        entry = readEntry(context, archive.get(), archivePath, 0);
    } catch (const FatalError& error) {
        // A user break says nothing about the entry, so it travels on instead of being reported as
        // a failed verification.
        if (error.isUserBreak())
            throw;
        return error.what();
    }
    // entryLength counts from the magic on. An entry of 100 bytes at offset 50 must leave the
    // position at 150.
    if (std::ftell(archive.get()) != entryStart + static_cast<long>(entryLength))
        return "the entry read back ends elsewhere than it was written";

    FilePtr source(std::fopen(sourcePath.c_str(), "rb"));
    if (!source)
        return "can`t open the file again: " + systemErrorText(errno);
    std::unique_ptr<StreamBuffer> original(loadFile(source.get(), sourcePath.c_str()));
    // Sizes are compared first so that memcmp stays within both buffers; two empty files match
    // without calling it.
    if (original->capacity != entry.data->capacity ||
        (original->capacity > 0 &&
         std::memcmp(original->begin(), entry.data->begin(), static_cast<size_t>(original->capacity)) != 0))
        return "the entry restores other data than the file holds";
    return "";
}

}  // namespace

void verifyWrittenEntry(const std::string& archivePath, long entryStart, size_t entryLength,
                        const std::string& sourcePath) {
    // The hook has to come before entryProblem opens the archive, so that the read sees what it
    // changed.
    if (g_hook != nullptr)
        g_hook(archivePath, entryStart, entryLength);
    const std::string problem = entryProblem(archivePath, entryStart, entryLength, sourcePath);
    if (!problem.empty())
        fatalError("verification failed for %s: %s; the file is kept", printableName(sourcePath).c_str(),
                   problem.c_str());
}

void setVerificationHook(VerificationHook hook) { g_hook = hook; }
