// Verified deletion (e -d): an entry is read back from the archive on disk
// and compared with its source before the source may go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the entry of `entryLength` bytes that starts at `entryStart` in the
// archive open at `archiveFd` (written and on disk; read through that
// descriptor, `archivePath` names it in the messages) and compares it byte for
// byte with the file at `sourcePath` as it is now. Anything else than the same
// bytes is the fatal error "verification failed for %s: ...; the file is kept".
void verifyWrittenEntry(int archiveFd, const std::string& archivePath, int64_t entryStart, size_t entryLength,
                        const std::string& sourcePath);
// The same for a whole archive of one entry written as the file `writtenPath`.
void verifyWrittenFile(const std::string& writtenPath, size_t entryLength, const std::string& sourcePath);

// A step run just before the entry is read back, given the archive, the
// entry's offset and its length. Only the test build of the program sets one
// (to damage the entry on disk); the program itself never does.
using VerificationHook = void (*)(const std::string& archivePath, long entryStart, size_t entryLength);
void setVerificationHook(VerificationHook hook);
