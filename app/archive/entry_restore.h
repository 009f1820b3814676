// Restoring one entry: decoded and checked in memory, then written where the
// driver places it, atomically, with the file's times and mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/files/platform_files.h"
#include "app/files/restore_file.h"

struct CodingContext;
struct LinkRestore;
struct PieceRestore;
struct RunState;

// What restoring needs from the driver: `place` turns an entry's name and
// stored folder into the open folder it is restored to and the path shown
// for it (a place without an open folder skips the entry; without `place`,
// the name in the current folder); `claim` is called with each shown path
// before the decoder looks whether the file exists (so that archives restored
// at once take their turns on a path they share), and `askOverwrite` answers
// the overwrite question for a file that exists (asked on the main thread, in
// order; without it, `run` asks). `run` (required) is the run whose skips and
// standing overwrite answer restoring reports to and reads. `entryNumber` (1
// for the first entry of an archive) names the entry in the messages about
// damage.
struct RestoreHooks {
    std::function<RestorePlace(const std::string& name, bool hasFolder, const std::string& folder,
                               const std::vector<FolderStamp>& stamps)>
        place;
    std::function<void(const std::string& name)> claim;
    std::function<bool(const std::string& name)> askOverwrite;
    RunState* run = nullptr;
    uint32_t entryNumber = 0;
    // The pieces of a whole being joined across the archive's entries (null:
    // each piece restores as a file of its own, under its piece name).
    PieceRestore* pieces = nullptr;
    // Folder entries: makes the entry's folder (its stored folder, then its
    // name) below the target with its own stamp (null: none); false when the
    // entry is not chosen. Without it, the folder is made in the current one.
    std::function<bool(const std::string& name, bool hasFolder, const std::string& folder,
                       const std::vector<FolderStamp>& stamps, const FolderStamp* own)>
        placeFolder;
    // The files restored from this archive so far, for its hard links (null:
    // hard links are not restored).
    LinkRestore* links = nullptr;
    // -k: symbolic links are restored whatever their targets.
    bool outsideLinks = false;
};

// What restoring an entry did.
struct RestoredEntry {
    bool written = false;   // the file was restored
    bool declined = false;  // the user declined to overwrite the file: the entry was decoded and dropped
    bool notChosen = false; // names after "--" did not choose the entry: decoded and passed over
    uint64_t length = 0;    // the restored length
};

// Restores the entry that starts just after a magic in `archive`: decodes it,
// checks it, then writes it where `hooks.place` says, atomically: the file
// appears under its name only when it was restored completely and checked.
// When the user declines to overwrite an existing file, or the entry is not
// chosen, the entry is still decoded (the next one starts after it) but
// nothing is written.
RestoredEntry decodeEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                          const RestoreHooks& hooks);
