// Archive entries: coding one file as an entry, decoding an entry and restoring its file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive_reader.h"
#include "app/entry_header.h"
#include "app/entry_trailer.h"
#include "app/overwrite_answer.h"
#include "app/platform_files.h"
#include "app/restore_file.h"
#include "app/run_report.h"
#include "app/stored_name.h"
#include "base/stream_buffer.h"

struct CodingContext;
struct PieceRestore;
class SourceSnapshot;

// How one file is coded: memory, order and the trick text (null: none), or
// with `autoTrick` the smallest entry of every candidate trick.
struct EntrySettings {
    uint32_t megabytes = 3072;
    int32_t modelOrder = 12;
    const char* trickText = nullptr;
    bool autoTrick = false;
    bool trailer = true;  // false (-p): no trailer after the trick bytes
};

// Codes `file` into the bytes of one archive entry, the magic first, and
// prints its console line on the context's line: the name, a colon and a
// blank, the marks (with -a the chosen trick after them) and a newline.
// With `source`, the file that was read stays open there (for the read-back of -d).
void encodeEntryBytes(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry, SourceSnapshot* source = nullptr);

// The same for data already read: `data` (reading mode) holds the contents of
// `file`, whose name, attributes, time and folder make the header; `unixStamp`
// gives the trailer's Unix mode and exact time where its flags are set, and
// the piece record of an entry that is one piece of a whole.
void encodeEntryData(CodingContext& context, const FileListEntry& file, std::unique_ptr<StreamBuffer> data,
                     const EntryTrailer& unixStamp, const EntrySettings& settings, std::vector<uint8_t>& entry);

// What restoring needs from the driver: `place` turns an entry's name and
// stored folder into the open folder it is restored to and the path shown
// for it (a place without an open folder skips the entry; without `place`,
// the name in the current folder); `claim` is called with each shown path
// before the decoder looks whether the file exists (so that archives restored
// at once take their turns on a path they share), and `askOverwrite` answers
// the overwrite question for a file that exists (asked on the main thread, in
// order). `entryNumber` (1 for the first entry of an archive) names the entry
// in the messages about damage.
struct RestoreHooks {
    std::function<RestorePlace(const std::string& name, bool hasFolder, const std::string& folder,
                               const std::vector<FolderStamp>& stamps)>
        place;
    std::function<void(const std::string& name)> claim;
    std::function<bool(const std::string& name)> askOverwrite;
    uint32_t entryNumber = 0;
    // The pieces of a whole being joined across the archive's entries (null:
    // each piece restores as a file of its own, under its piece name).
    PieceRestore* pieces = nullptr;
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

// One entry read back from an archive into memory.
struct DecodedEntry {
    EntryHeader header;
    std::string name;
    std::unique_ptr<StreamBuffer> data;  // the restored contents (reading mode)
    std::vector<uint8_t> trickBytes;     // the header bytes the trick chain read, trick number first
    uint32_t trickChainPasses = 0;       // how often the entry's data were decoded (1 but for older entries)
    EntryTrailer trailer;
};

// Decodes the entry that starts just after a magic in `archive` without
// writing any file, leaving `archive` just after the entry. Damage is the
// fatal error that restoring the entry would end with: a damaged header, a
// restored length other than the header's, an archive that ended inside the
// entry, a damaged trailer (damagedTrailerMessage) and data whose CRC-32
// differs from the trailer's ("damaged archive: checksum mismatch for %s");
// the last two are not tested when `checkChecksum` is false, for callers that
// report them themselves. `entryNumber` (1 for the first) names
// the entry in the messages.
DecodedEntry readEntry(CodingContext& context, FILE* archive, const std::string& archiveName, uint32_t entryNumber,
                       bool checkChecksum = true);

// "damaged archive: damaged trailer for NAME (what is wrong)": the damage of an
// entry whose trailer is there but cannot be trusted.
std::string damagedTrailerMessage(const std::string& name, const EntryTrailer& trailer);

// True when the entry's data agree with its trailer's CRC-32 (false without a 'K' record).
bool checksumMatches(const DecodedEntry& entry);
