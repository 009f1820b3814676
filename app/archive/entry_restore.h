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

class ArchiveReader;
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
    // Which version of a stored path (an entry, or the pieces of a whole) is
    // restored when an archive holds several: 0, the newest (the last in the
    // archive); N, the N-th in archive order (-vN; 1 for the oldest).
    uint32_t version = 0;
};

// What restoring an entry did.
struct RestoredEntry {
    bool written = false;   // the file was restored
    bool declined = false;  // the user declined to overwrite the file: the entry was decoded and dropped
    bool notChosen = false; // names after "--" did not choose the entry: decoded and passed over
    uint64_t length = 0;    // the restored length
};

// Restores the entry that starts just after a magic in `archive`, alone (the
// archive's other entries are the caller's): decided from its header stream
// where the trailer can be trusted (where it goes, whether it is chosen, the
// overwrite question), then decoded, checked, and written where
// `hooks.place` says, atomically: the file appears under its name only when
// it was restored completely and checked. An entry that is not written (not
// chosen, declined) is stepped over by its index record, or decoded and
// dropped when it has none. Entries without a trusted trailer are decoded
// first, since their folder is known only once the tricks have read their bytes.
RestoredEntry decodeEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                          const RestoreHooks& hooks);

// What restoring an archive did.
struct ArchiveRestored {
    uint32_t files = 0;     // files restored (a whole of pieces counts once)
    uint64_t bytes = 0;     // their length
    bool complete = true;   // false when an entry was declined or not chosen
};

// Restores every entry of the archive `reader` walks, as decodeEntry restores
// one, with the pieces of a whole joined into one file (`hooks.pieces` is not
// used). Of the versions of a stored path, only the one `hooks.version` names
// is restored and the others are passed over; the newest is known before
// the first entry when every entry has the index record (a walk over the
// header streams), otherwise each version is restored in turn and a later one
// replaces the file an earlier one of this archive restored, without asking. Each entry is decided in archive order, before its data are decoded;
// the entries that are written and that their index record locates are
// decoded on the context's workers (an engine each from the context's shelf,
// within its memory budget), the others in turn here; files are written, and
// lines finished, in archive order, and a failure ends the run after the
// entries before it were written, as a serial run would. The context's line
// gets one line per entry.
ArchiveRestored restoreArchive(CodingContext& context, ArchiveReader& reader, RestoreHooks hooks);
