// Archive entries: coding one file as an entry. Decoding (entry_decoder.h) and
// restoring (entry_restore.h) are offered here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive/archive_reader.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/entry_header.h"
#include "app/archive/entry_restore.h"
#include "app/archive/entry_trailer.h"
#include "app/run/overwrite_answer.h"
#include "app/files/platform_files.h"
#include "app/files/restore_file.h"
#include "app/run/run_report.h"
#include "app/archive/stored_name.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"

struct CodingContext;
class SourceSnapshot;

// How one file is coded: memory, order and the trick text (null: none), or
// with `autoTrick` the trick text and order that -a chooses (app/coding/auto_choice.h),
// starting from `modelOrder`; `autoEffort` 0 keeps the smallest entry of every
// candidate trick at `modelOrder`, each coded in full.
struct EntrySettings {
    uint32_t megabytes = 3072;
    int32_t modelOrder = 12;
    const char* trickText = nullptr;
    bool autoTrick = false;
    uint32_t autoEffort = 1;
    bool trailer = true;  // false (-p): no trailer after the trick bytes
};

// A source that could not be opened or read (its message says which and why):
// thrown by encodeEntryBytes before anything of the entry is made or printed,
// so that a run can skip the file and go on.
class UnreadableSource : public FatalError {
public:
    explicit UnreadableSource(const FatalError& cause) : FatalError(cause) {}
};

// Codes `file` into the bytes of one archive entry, the magic first, and
// prints its console line on the context's line: the name, a colon and a
// blank, the marks (with -a the chosen trick after them) and a newline.
// With `source`, the file that was read stays open there (for the read-back of -d).
// A source that cannot be opened or read is UnreadableSource.
void encodeEntryBytes(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry, SourceSnapshot* source = nullptr);

// The same for data already read: `data` (reading mode) holds the contents of
// `file`, whose name, attributes, time and folder make the header; `unixStamp`
// gives the trailer's Unix mode and exact time where its flags are set, and
// the piece record of an entry that is one piece of a whole.
void encodeEntryData(CodingContext& context, const FileListEntry& file, std::unique_ptr<StreamBuffer> data,
                     const EntryTrailer& unixStamp, const EntrySettings& settings, std::vector<uint8_t>& entry);
