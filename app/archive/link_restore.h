// Restoring the entries that are links or folders (app/archive/link_entries.h):
// symbolic links whose targets stay inside the restore folder (others only
// when the run allows them), hard links to a file this restore wrote from an
// earlier entry of the same archive, and folders.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "app/archive/entry_restore.h"
#include "app/archive/entry_trailer.h"
#include "app/files/file_identity.h"

struct DecodedEntry;

// The files one archive's restore wrote, by stored path, for the hard links
// that follow them: each kept with where it went and which file it is.
struct LinkRestore {
    struct Restored {
        bool hasFolder = false;
        std::string folder;
        std::string name;
        FileIdentity identity;
    };
    std::map<std::string, Restored> files;

    // Notes a file just restored under `name` in `place` for the entry whose
    // stored folder `trailer` gives.
    void noteFile(const EntryTrailer& trailer, const std::string& name, const RestorePlace& place);
};

// Restores the link or folder entry `entry` (decoded and checked) as
// `hooks` place it. A link or folder entry whose data contradict its kind is
// damage. A symbolic link whose target could lead outside the restore folder
// (linkTargetProblem) is not restored unless `hooks.outsideLinks`; a hard
// link whose earlier entry this restore did not write (not chosen, declined,
// or another name there now) is not restored; both are reported as skipped
// and count as declined (so -d keeps the archive). Nothing is ever written
// through a link: links are made under a temporary name and renamed into place.
RestoredEntry restoreOtherEntry(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& entry,
                                const std::string& archiveName, FILE* archive);
