// Where a decoding run writes its files: the target folder (-C or the
// current one), the folders an archive's entries ask for below it, and which
// entries are restored at all.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/run/chosen_entries.h"
#include "app/files/platform_files.h"
#include "app/files/restore_file.h"

class RestoreTarget {
public:
    // `directory` empty: the current folder; otherwise it is made when
    // missing (the fatal error "can`t open file %s" when that fails).
    // `chosen`: the names and patterns given after "--" (none: every entry).
    RestoreTarget(const std::string& directory, const std::vector<std::string>& chosen);
    RestoreTarget(const RestoreTarget&) = delete;
    RestoreTarget& operator=(const RestoreTarget&) = delete;

    // Where to restore an entry: its folder, opened below the target and
    // held open, with the name and the path shown for it; a place without an
    // open folder when the entry is not chosen. `folder` is the entry's stored
    // folder (when `hasFolder`; an empty one is damage) with the stamps of its
    // components. The folders are made and opened below the target's
    // descriptor, one component at a time and never through a link; a folder
    // that is not a safe relative path, or one that would pass through a
    // symbolic link or a file, is the fatal error "read/write for file %s"
    // naming the archive, with the reason. Safe to call from several decoding
    // workers at once.
    RestorePlace place(const std::string& archiveName, const std::string& name, bool hasFolder,
                       const std::string& folder, const std::vector<FolderStamp>& stamps);

    // A folder entry: makes the folder `name` in the entry's stored folder
    // below the target, as place() makes the folders of files, and keeps
    // `own` (when given) as its stamp for finish(); false when the entry is
    // not chosen. A file or a link in the folder's place is the fatal error
    // of place(). A folder that exists already is left as it is.
    bool placeFolder(const std::string& archiveName, const std::string& name, bool hasFolder,
                     const std::string& folder, const std::vector<FolderStamp>& stamps, const FolderStamp* own);

    // After the last entry: the folders this run made get their stored mode
    // (without the set-user-ID and set-group-ID bits unless the superuser
    // restores) and time (innermost first, so that writing into a folder no longer
    // changes its time and a read-only folder is finished last). A folder
    // without a stored stamp was made with the usual mode (0777 less the umask).
    // Each folder is reached again from the target's descriptor without
    // following a link and stamped through its own descriptor; one that is
    // no longer there as a folder is left alone.
    void finish();

    // The chosen names and patterns that matched no entry.
    std::vector<std::string> unusedChoices() const { return chosen_.unused(); }

private:
    // Keeps the stamp of each component of `folder` (called with the lock held).
    void keepStamps(const std::string& folder, const std::vector<FolderStamp>& stamps);

    std::string prefix_;     // the target folder followed by '/', or "" for the current one
    FolderHandle target_;    // the target folder, held open for the run
    ChosenEntries chosen_;
    std::mutex mutex_;
    std::vector<std::string> created_;  // relative paths, in the order made
    std::map<std::string, FolderStamp> stamps_;  // the latest stamp of each folder an entry named
};
