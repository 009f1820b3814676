// Entries that restore as links or folders: what they store when they are
// written, which earlier entry a second name of a file refers to, and how
// l, t and d name them.
//
// Every such entry is an ordinary entry of the format whose data a decoder
// that knows nothing of its record restores harmlessly:
// - a hard link ('H', the stored path of the earlier entry of the same file)
//   holds no data: such a decoder restores an empty file;
// - a symbolic link ('L') holds the link's text: a small file with the target;
// - a folder ('F') holds no data: an empty file of the folder's name. Its
//   'M' and 'T' records are the folder's own mode and time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/archive/entry_header.h"
#include "app/archive/entry_trailer.h"
#include "app/files/file_identity.h"
#include "app/files/platform_files.h"

struct CodingContext;
struct EntrySettings;
struct StreamBuffer;

// The stored path of an entry: its folder, '/', its name (or the name alone).
std::string storedPathOf(const std::string& folder, const std::string& name);

// Codes `file`, whose kind is not EntryKind::file, as an entry (as
// encodeEntryBytes does for files): a symbolic link's text as its data, no
// data for the others, the trailer record of its kind, and its mode and
// time. Such entries are coded without a trick (their data are tiny).
void encodeOtherEntry(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry);

// For -d: why the name of a link or folder entry must stay although its
// entry is sound, "" when it may go. A folder always stays ("folders are
// kept"); a symbolic link stays when it is no longer a link with the text
// stored, a hard link when its name no longer names the file (device and
// inode in `file.identity`) that the walk saw. Deleting either removes the
// name alone, never a file a link points to.
std::string otherSourceChange(const FileListEntry& file);

// The names of the files one archive holds, for hard links: the first name
// of each file (by device and inode) is stored with its data, every other
// name of it as a hard link to that one.
class HardLinkNames {
public:
    // Turns `file` (EntryKind::file) into a hard link to the earlier entry of
    // the same file when there is one; returns true then. A name whose
    // earlier entry's path is too long for the record (over 255 bytes) stays
    // a full copy. `identity` is the file's, or false when it cannot be had.
    bool assign(FileListEntry& file, bool known, const FileIdentity& identity);

private:
    std::map<FileIdentity, std::string> first_;
};

// True when the entry restores as a link or a folder.
bool isOtherEntry(const EntryTrailer& trailer);

// What is wrong with a link or folder entry besides its trailer ("" when
// nothing): a hard link or folder entry with data, a symbolic link without a
// text or with a NUL byte in it, a hard link to an unsafe path.
std::string otherEntryProblem(const EntryHeader& header, const EntryTrailer& trailer, const StreamBuffer& data);

// What l and t show after an entry's stored path: "/" for a folder,
// " -> TARGET" for a symbolic link, " (hard link to PATH)" for a hard link,
// "" for a file.
std::string otherEntrySuffix(const EntryTrailer& trailer, const StreamBuffer& data);

// What the entry line of `e` says of such an entry before its sizes:
// " (symbolic link to TARGET)", " (hard link to PATH)", " (folder)"; "" for a file.
std::string otherEntryNote(const EntryTrailer& trailer, const StreamBuffer& data);
