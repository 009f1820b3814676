// Expanding file arguments into the file list, with -r walking folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/files/platform_files.h"

// Longest folder path an entry can carry (its record holds a one-byte length).
constexpr size_t kMaxFolderPathLength = 255;

struct WalkOptions {
    bool recursive = false;        // -r: folders are walked
    bool followFileLinks = false;  // -L: a link to a file met in a walk is archived as that file
    // Links and empty folders are listed as entries of their own; without
    // (-p: no trailer to mark them) links are passed over and reported, and
    // empty folders are not listed.
    bool keepOthers = true;
};

// Called for everything a walk passes over (`skipped`), or stores otherwise
// than asked (a folder too long to keep), with the path and why.
using WalkReport = std::function<void(const std::string& path, const std::string& reason, bool skipped)>;

// The files one argument names. Without -r this is findFiles. With -r, a
// folder that the argument names or its wildcard matches is walked: its
// entries in byte order of their names, each folder met below it as it
// comes, never through a symbolic link (so a link loop cannot trap the
// walk). A symbolic link met in the walk is listed as a link (EntryKind::
// symbolicLink), or with -L, when it points to a regular file, as that file;
// a folder below which nothing is listed is listed itself (EntryKind::folder).
// What the argument itself names is followed when it is a link, as without -r. Each file found in a walk records its folder relative
// to the argument's parent ("src/lib" for src/lib/x.c from the argument
// "src"); an argument ending in "." or ".." (or "/") has no usable name, so
// paths below it start inside it. A folder path too long for an entry is
// reported and left out: the file is stored without it (not a skip).
std::vector<FileListEntry> expandArgument(const std::string& argument, const WalkOptions& options,
                                          const WalkReport& report);
