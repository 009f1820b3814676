// Commands t and l: nothing is written; t decodes every entry in memory and
// prints each entry's name with OK or its error, l a line of facts per entry
// (from its header stream where the index record allows) and a total.
#pragma once

#include <cstdint>
#include <string>

class ChosenEntries;
class ConsoleLine;
struct CodingContext;

// t, l, or l -w (every column).
enum class InspectMode { test, list, listWide };

// What inspecting one archive found.
struct ArchiveInspection {
    uint32_t entries = 0;        // entries read, damaged ones included
    uint32_t failed = 0;         // damaged entries
    bool unreadable = false;     // the archive could not be opened, is no archive, or is damaged between entries
    uint64_t originalBytes = 0;  // restored lengths of the entries read
    uint64_t packedBytes = 0;    // their bytes in the archive, without the magics
};

// Reads every entry of the archive at `path` and prints its lines on `line`:
// t decodes each entry (those that the index record locates on the
// context's workers, each from a copy of its data streams, within the
// context's memory budget; the lines in archive order); l reads the header
// stream of each entry and steps over its data by the index record
// (app/archive/entry_index.h), decoding only the entries without one. With
// `choices` (the names after "--"), only the entries they choose are tested
// or listed; the others are stepped over where their index allows, else
// decoded and passed over. Damage never leaves this function: it is printed
// and counted. An entry whose data fail the checksum is reported and the next
// entry follows; any other damage ends the archive, since where the next
// entry starts is not known.
ArchiveInspection inspectArchive(CodingContext& context, const std::string& path, InspectMode mode,
                                 ConsoleLine* line, ChosenEntries* choices = nullptr);
