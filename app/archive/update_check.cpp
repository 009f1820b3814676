// e -u: the archive's newest versions held against the files of the run.
#include "app/archive/update_check.h"

#include <sys/stat.h>

#include "app/archive/archive_reader.h"
#include "app/archive/dos_time.h"
#include "app/archive/link_entries.h"
#include "app/files/platform_files.h"
#include "tricks/coding_context.h"

// Keeps the newest version of each stored path in a map that read fills and holds consults. Before
// read has run, or when there is no archive, the map is empty and holds answers false. Kind,
// length and time must all agree.
void UpdateCheck::read(CodingContext& context, const std::string& archivePath) {
    newest_.clear();
    if (!fileExists(archivePath))
        return;
    ArchiveReader reader(archivePath, ArchiveReader::Lock::shared);
    std::vector<StoredVersion> versions;
    // The result needs no check: with true passed here, the walk has no path that returns false.
    readStoredVersions(context, reader, true, versions);
    for (const StoredVersion& version : versions)
        newest_[version.path] = version;
}

bool UpdateCheck::holds(const FileListEntry& file) const {
    const auto found = newest_.find(storedPathOf(file.folder, file.name));
    if (found == newest_.end())
        return false;
    const StoredVersion& version = found->second;
    if (version.kind != file.kind)
        return false;
    uint64_t length = 0;
    int64_t nanoseconds = 0;
    if (file.kind == EntryKind::symbolicLink || file.kind == EntryKind::folder) {
        // What the walk saw of the link or folder itself.
        length = file.kind == EntryKind::symbolicLink ? file.linkTarget.size() : 0;
        nanoseconds = file.ownStamp.nanoseconds;
    } else {
        // Files and hard links are looked at afresh; stat follows a symbolic link now at that
        // path.
        struct stat info;
        if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        length = static_cast<uint64_t>(info.st_size);
        nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    if (length != version.length)
        return false;
    if (version.exactTime)
        return nanoseconds == version.nanoseconds;
    // Division truncates toward zero, so times before 1970 need rounding down: -1 nanosecond gives
    // second -1, not 0.
    const int64_t seconds = nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0);
    const DosDateTime dos = toDosDateTime(seconds);
    return dos.time == version.dosTime && dos.date == version.dosDate;
}
