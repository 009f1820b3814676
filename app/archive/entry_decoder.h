// Decoding one archive entry into memory: its header stream (header and
// name), the trick chain with the word dictionary the entry names, the
// trailer, and the checks every decoded entry passes before anything is done
// with it. Restoring, testing, listing and the read-back of -d all decode
// their entries here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive/entry_header.h"
#include "app/archive/entry_trailer.h"
#include "base/stream_buffer.h"

struct CodingContext;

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
// differs from the trailer's ("checksum mismatch"); the last two are not
// tested when `checkChecksum` is false, for callers that report them
// themselves. Every damage message starts with the archive, `entryNumber` (1
// for the first; 0 leaves that part out) and the name once it is known:
// "A.nbt: entry 3 (notes.txt): checksum mismatch" (app/archive/entry_damage.h).
// `headerSeen`, when given, is called with the header and the stored path as
// soon as they are read and checked, before the data are decoded: the folder
// -r stored, '/' and the name, where the trailer's closing record lets the
// folder be read that early, else the name alone. The damage messages name
// the entry the same way.
using EntryHeaderSeen = std::function<void(const EntryHeader& header, const std::string& name)>;
DecodedEntry readEntry(CodingContext& context, FILE* archive, const std::string& archiveName, uint32_t entryNumber,
                       bool checkChecksum = true, const EntryHeaderSeen& headerSeen = nullptr);

// readEntry in two steps, for readers that look at an entry's header stream
// before they decide whether to decode its data (app/archive/entry_index.h).
// The start of an entry: its header stream decoded and its header and name
// checked (the cursor just after the name), and the trailer that a closing
// record at the end of the header stream names, when there is a trusted one.
struct EntryStart {
    EntryHeader header;
    std::string name;
    std::unique_ptr<StreamBuffer> headerStream;
    int32_t trickStart = 0;    // the trick number's offset in the header stream
    bool closed = false;       // `trailer` was found from the closing record
    int32_t trailerStart = 0;  // its offset, when closed
    EntryTrailer trailer;
};
// Decodes the header stream of the entry after a magic in `archive`, which
// is left just after it, at the entry's first data stream. Damage of the
// header or the name is the fatal error readEntry ends with.
EntryStart readEntryStart(CodingContext& context, FILE* archive, const std::string& archiveName,
                          uint32_t entryNumber);
// The rest of readEntry for an entry whose start was read (and `archive`
// left where readEntryStart left it): decodes its data streams and checks it.
DecodedEntry decodeStartedEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                                uint32_t entryNumber, EntryStart& start, bool checkChecksum = true);

// The data bytes every entry decoding of this process restored so far
// (tests and benchmarks count what a command decoded).
uint64_t decodedDataBytes();

// "damaged trailer (what is wrong)": the damage of an entry whose trailer is
// there but cannot be trusted.
std::string damagedTrailerMessage(const EntryTrailer& trailer);

// True when the entry's data agree with its trailer's CRC-32 (false without a 'K' record).
bool checksumMatches(const DecodedEntry& entry);
