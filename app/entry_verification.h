// Verified deletion (e -d): an entry is read back from the archive on disk
// and compared with its source before the source may go.
#pragma once

#include <cstddef>
#include <string>

// Decodes the entry of `entryLength` bytes that starts at `entryStart` in
// `archivePath` (written and flushed) and compares it byte for byte with
// the file at `sourcePath` as it is now. Anything else than the same bytes is
// the fatal error "verification failed for %s: ...; the file is kept".
void verifyWrittenEntry(const std::string& archivePath, long entryStart, size_t entryLength,
                        const std::string& sourcePath);

// A step run just before the entry is read back, given the archive, the
// entry's offset and its length. Only the test build of the program sets one
// (to damage the entry on disk); the program itself never does.
using VerificationHook = void (*)(const std::string& archivePath, long entryStart, size_t entryLength);
void setVerificationHook(VerificationHook hook);
