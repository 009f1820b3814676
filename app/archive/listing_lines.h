// The lines of l: a heading per archive, a line per entry (one per whole
// stored as pieces) and a total, within 100 columns or, with -w, every column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ConsoleLine;
struct DecodedEntry;
struct EntryStart;
struct EntryTrailer;

enum class ListingWidth {
    fitted,  // length, packed, ratio, time to the minute, checksum, trick number, name: 75 columns before the name
    wide,    // besides: order, memory, seconds, mode, dictionary and the trick's header bytes (-w)
};

// What one line shows, taken from an entry or merged from the pieces of a whole.
struct ListingRow {
    uint64_t original = 0;
    uint64_t packed = 0;
    unsigned order = 0;
    unsigned megabytes = 0;
    std::string time;        // UTC, "2027-01-02 11:31:39"
    std::string mode;        // "0644", or attribute letters "[RA]"
    std::string checksum;    // "OK", "no checksum", "MISMATCH", "damaged trailer"; not decoded: the stored CRC-32
    bool sound = true;       // false: the data fail their checksum, or the trailer is damaged
    std::string wholeChecksum;  // the last piece of a whole, not decoded: the whole's stored CRC-32
    std::string dictionary;  // the word dictionary's CRC-32, or "-"
    std::string trick;       // the trick number and its header bytes: "2 [1F 00]"
    unsigned trickNumber = 0;
    bool hasTrick = false;
    std::string name;        // the stored path (folder/name)
    uint32_t pieces = 0;     // the pieces a whole was joined from; 0 for an ordinary entry
};

// How the entry's data compare with its trailer: "OK", "no checksum", "MISMATCH" or "damaged trailer".
std::string checksumState(const DecodedEntry& entry);

ListingRow listingRowOf(const DecodedEntry& entry, uint64_t packed);
// The row of an entry read from its header stream alone (its data stepped
// over by the index record): the length its header states, and the CRC-32
// its trailer holds in the checksum column, since the data were not checked.
ListingRow listingRowOf(const EntryStart& start, uint64_t packed);
// True when an entry's line needs its data: a symbolic link, whose target they are.
bool listingNeedsData(const EntryTrailer& trailer);

// The text of one line (with its newline) and of the heading.
std::string listingLine(const ListingRow& row, ListingWidth width);
std::string listingHeading(ListingWidth width);
std::string listingTotal(uint64_t original, uint64_t packed, uint32_t entries);

// Prints the lines of one archive. The pieces of a whole are held until its
// last piece and then shown as one line with the summed lengths and the
// piece count; pieces that do not make a whole in order (damage), or one
// that fails its checksum, are shown each on its own line.
class ListingLines {
public:
    ListingLines(ConsoleLine* line, ListingWidth width) : line_(line), width_(width) {}
    void printHeading(const std::string& archivePath);
    void printEntry(const DecodedEntry& entry, uint64_t packed);
    // The same for a row made already, with the entry's trailer.
    void printRow(const ListingRow& row, const EntryTrailer& trailer);
    // Shows the pieces still held, each on its own line (the archive ended, or damage came).
    void flushPieces();
    void printTotal(uint64_t original, uint64_t packed, uint32_t entries);

private:
    ConsoleLine* line_;
    ListingWidth width_;
    std::vector<ListingRow> held_;
    uint64_t heldWhole_ = 0;  // the whole identifier of the held pieces
};
