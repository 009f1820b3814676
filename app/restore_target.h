// Where a decoding run writes its files: the target folder (-C or the
// current one), the folders an archive's entries ask for below it, and which
// entries are restored at all.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/chosen_entries.h"
#include "app/platform_files.h"

class RestoreTarget {
public:
    // `directory` empty: the current folder; otherwise it is made when
    // missing (the fatal error "can`t open file %s" when that fails).
    // `chosen`: the names and patterns given after "--" (none: every entry).
    RestoreTarget(const std::string& directory, const std::vector<std::string>& chosen);
    ~RestoreTarget();
    RestoreTarget(const RestoreTarget&) = delete;
    RestoreTarget& operator=(const RestoreTarget&) = delete;

    // The path to restore an entry to, or "" when the entry is not chosen.
    // `folder` is the entry's stored folder (when `hasFolder`; an empty one
    // is damage) with the stamps of its components. The folders are made below the target, one component
    // at a time; a folder that is not a safe relative path, or one that
    // would pass through a symbolic link or a file, is the fatal error
    // "read/write for file %s" naming the archive, with the reason.
    // Safe to call from several decoding workers at once.
    std::string place(const std::string& archiveName, const std::string& name, bool hasFolder,
                      const std::string& folder, const std::vector<FolderStamp>& stamps);

    // After the last entry: the folders this run made get their stored mode
    // (without the set-user-ID and set-group-ID bits unless the superuser
    // restores) and time (innermost first, so that writing into a folder no longer
    // changes its time and a read-only folder is finished last). A folder
    // without a stored stamp was made with the usual mode (0777 less the umask).
    void finish();

    // The chosen names and patterns that matched no entry.
    std::vector<std::string> unusedChoices() const { return chosen_.unused(); }

private:
    std::string prefix_;     // the target folder followed by '/', or "" for the current one
    int descriptor_ = -1;    // the target folder, held open for the run
    ChosenEntries chosen_;
    std::mutex mutex_;
    std::vector<std::string> created_;  // relative paths, in the order made
    std::map<std::string, FolderStamp> stamps_;  // the latest stamp of each folder an entry named
};
