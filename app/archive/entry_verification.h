// Verified deletion (e -d): an entry is read back from the archive on disk
// and compared with its source before the source may go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/files/platform_files.h"

class SourceSnapshot;

// Decodes the entry of `entryLength` bytes that starts at `entryStart` in the
// archive open at `archiveFd` (written and on disk; read through that
// descriptor, `archivePath` names it in the messages) and compares it byte for
// byte with the source `sourcePath` as it was read: through the descriptor
// it was read from, while that file's size and time are still those it had
// then. Other bytes are the fatal error "verification failed for %s: ...; the
// file is kept". Returns why the source must stay although its entry is
// sound (it changed since it was read), or "" when it may go.
std::string verifyWrittenEntry(int archiveFd, const std::string& archivePath, int64_t entryStart,
                               size_t entryLength, const std::string& sourcePath, const SourceSnapshot& source);
// The same for a whole archive of one entry written as the file `writtenPath`.
std::string verifyWrittenFile(const std::string& writtenPath, size_t entryLength, const std::string& sourcePath,
                              const SourceSnapshot& source);

// The same for a link or folder entry of `file`: the entry read back must be
// sound and of the kind and target the walk saw. Returns why the name must
// stay (otherSourceChange), or "" when it may go.
std::string verifyWrittenOtherEntry(int archiveFd, const std::string& archivePath, int64_t entryStart,
                                    size_t entryLength, const FileListEntry& file);
std::string verifyWrittenOtherFile(const std::string& writtenPath, size_t entryLength, const FileListEntry& file);

