// Locating an entry's data streams through its index record, checked against the archive.
#include "app/archive/entry_index.h"

#include <sys/types.h>

#include "app/archive/archive_reader.h"
#include "app/archive/entry_decoder.h"

namespace {

// The smallest data stream: the stored form of no bytes (method byte and length).
constexpr uint64_t kSmallestStream = 5;

}  // namespace

bool locateEntryData(const EntryStart& start, FILE* archive, EntryDataSpan& span) {
    if (!start.closed || !start.trailer.hasIndex || start.trailer.dataLength < kSmallestStream)
        return false;
    const off_t here = ftello(archive);
    if (here < 0 || fseeko(archive, 0, SEEK_END) != 0)
        return false;
    // A failed ftello gives -1, which is below `here`, so the size test then rejects the record.
    const off_t size = ftello(archive);
    bool agrees = false;
    // The length is compared with the bytes left, not added first, so a huge value cannot wrap: at
    // offset 100 of 150, at most 50 passes.
    if (size >= here && start.trailer.dataLength <= static_cast<uint64_t>(size - here)) {
        const uint64_t end = static_cast<uint64_t>(here) + start.trailer.dataLength;
        if (end == static_cast<uint64_t>(size)) {
            agrees = true;
        } else if (fseeko(archive, static_cast<off_t>(end), SEEK_SET) == 0) {
            uint8_t magic[4];
            agrees = std::fread(magic, 1, 4, archive) == 4 && magic[0] == (kEntryMagic & 0xFF) &&
                     magic[1] == ((kEntryMagic >> 8) & 0xFF) && magic[2] == ((kEntryMagic >> 16) & 0xFF) &&
                     magic[3] == (kEntryMagic >> 24);
        }
    }
    // A short read of the magic leaves the end-of-file or error flag set. It is cleared, and the
    // position restored, before the verdict, so both outcomes leave the archive at `here`.
    std::clearerr(archive);
    if (fseeko(archive, here, SEEK_SET) != 0)
        return false;
    if (!agrees)
        return false;
    span.start = static_cast<int64_t>(here);
    span.length = start.trailer.dataLength;
    return true;
}

// Seeking beyond the end of a file can succeed, so the span must come from a locateEntryData call
// that returned true.
bool skipEntryData(FILE* archive, const EntryDataSpan& span) {
    return fseeko(archive, static_cast<off_t>(span.start + static_cast<int64_t>(span.length)), SEEK_SET) == 0;
}

std::vector<uint8_t> trickBytesBeforeTrailer(const EntryStart& start) {
    const uint8_t* bytes = start.headerStream->begin();
    // Without a closing record trailerStart is only its default 0; equal offsets give an empty
    // result.
    if (!start.closed || start.trailerStart < start.trickStart)
        return {};
    return std::vector<uint8_t>(bytes + start.trickStart, bytes + start.trailerStart);
}
