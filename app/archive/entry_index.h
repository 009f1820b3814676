// Stepping over an entry's data streams: the index record of the trailer
// states their coded length, so that listing, and restoring or testing some
// entries only, read each header stream and skip the rest. Entries without
// the record (other encoders, earlier builds) are read by decoding, as before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct EntryStart;

// Where an entry's data streams lie in its archive.
struct EntryDataSpan {
    int64_t start = 0;    // the offset of the first data stream
    uint64_t length = 0;  // their coded length
};

// True when the entry whose start was just read (`archive` right after its
// header stream) has a trusted trailer with the index record, and the archive
// agrees with it: the data streams fit in the archive (at least one stored
// stream's five bytes) and end at its end or at an entry magic. `span` then
// says where they lie. False for entries without the record, and for one
// whose record the archive contradicts (damage the reader finds by decoding):
// `archive` is then where it was.
bool locateEntryData(const EntryStart& start, FILE* archive, EntryDataSpan& span);

// Moves `archive` past the data streams; false when it cannot seek there.
bool skipEntryData(FILE* archive, const EntryDataSpan& span);

// The bytes the trick chain reads, trick number first, of an entry with a
// closed trailer: everything between the name and the trailer.
std::vector<uint8_t> trickBytesBeforeTrailer(const EntryStart& start);
