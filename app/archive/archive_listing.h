// Commands t and l: every entry of an archive is decoded in memory, nothing is
// written; t prints each entry's name with OK or its error, l a line of facts
// per entry and a total.
#pragma once

#include <cstdint>
#include <string>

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

// Decodes every entry of the archive at `path` and prints its lines on `line`.
// Damage never leaves this function: it is printed and counted. An entry
// whose data fail the checksum is reported and the next entry follows; any
// other damage ends the archive, since where the next entry starts is not known.
ArchiveInspection inspectArchive(CodingContext& context, const std::string& path, InspectMode mode,
                                 ConsoleLine* line);
