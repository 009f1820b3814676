// Links made by a restore: symbolic links whose targets stay inside the
// restore folder, and hard links to files the same restore wrote, all through
// open folders, never through a link.
#pragma once

#include <cstdint>
#include <string>

#include "app/files/file_identity.h"

// Why a symbolic link with the text `target`, restored in the stored folder
// `folder` ('/'-separated, "" for the top of the restore folder), could lead
// outside the restore folder; "" when it cannot. A safe target is relative
// and climbs with ".." only at its start, by no more levels than `folder`
// has; after its first name it only goes down ("." and empty components are
// passed over). A ".." after a name is refused too: that name may itself be
// a link, and the climb would then start from wherever it points.
std::string linkTargetProblem(const std::string& folder, const std::string& target);

// Makes `name` in the open folder `folder` a symbolic link with the text
// `target` (and, with `hasTime`, the modification time `nanoseconds`): made
// under a temporary name and renamed over `name`, so that whatever had that
// name is replaced, never followed. Failure is the fatal error "can`t open
// file %s" with `shownPath`.
void makeSymbolicLinkAt(int folder, const std::string& name, const std::string& target, bool hasTime,
                        int64_t nanoseconds, const std::string& shownPath);

// The identity of `name` in the open folder `folder` when it is a regular
// file (a link is not followed); false otherwise.
bool identifyRegularFileAt(int folder, const std::string& name, FileIdentity& identity);

// Makes `name` in `folder` another name of the regular file `fromName` in
// `fromFolder`, provided that is still the file `identity`: linked under a
// temporary name and renamed over `name`. Returns "" when done, else why not
// (the file is gone or another one, the file system refuses).
std::string makeHardLinkAt(int fromFolder, const std::string& fromName, const FileIdentity& identity, int folder,
                           const std::string& name);
