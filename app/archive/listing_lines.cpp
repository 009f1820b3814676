// Formatting the lines of l: the columns of an entry, a whole's line merged from its pieces, the total.
#include "app/archive/listing_lines.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/archive/archive_entry.h"
#include "app/archive/dos_time.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/link_entries.h"
#include "app/archive/entry_index.h"
#include "app/archive/piece_coding.h"
#include "app/run/run_report.h"
#include "base/console_line.h"
#include "base/stream_buffer.h"

namespace {

// Columns of the fitted heading and lines: 13 + 13 + 7 + 16 + 15 + 5 and six blanks,
// so that a name of up to 25 characters ends within 100 columns.
constexpr const char* kFittedFormat = "%13s %13s %7s %-16s %-15s %-5s %s\n";
// Every column: length, packed, ratio, order, memory, time, mode, checksum, dictionary, trick bytes, name.
constexpr const char* kWideHeadingFormat = "%13s %13s %7s %5s %8s %-19s %6s %-15s %-10s %-16s %s\n";
constexpr const char* kWideLineFormat = "%13s %13s %7s %5u %5u MB %-19s %6s %-15s %-10s %-16s %s\n";
// "2027-01-02 11:31" of "2027-01-02 11:31:39".
constexpr size_t kMinuteLength = 16;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return "";
    if (static_cast<size_t>(length) < sizeof text)
        return text;
    std::string longer(static_cast<size_t>(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(&longer[0], longer.size(), format, arguments);
    va_end(arguments);
    longer.pop_back();
    return longer;
}

// The trick number and the bytes the trick recorded, in hexadecimal: "2 [1F 00]".
std::string trickText(const std::vector<uint8_t>& trickBytes) {
    if (trickBytes.empty())
        return "?";
    std::string text = std::to_string(trickBytes[0]);
    if (trickBytes.size() > 1) {
        text += " [";
        const size_t shown = trickBytes.size() > 7 ? 6 : trickBytes.size() - 1;
        for (size_t i = 1; i <= shown; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", trickBytes[i]);
            text += (i > 1 ? " " : "") + std::string(hex);
        }
        if (shown < trickBytes.size() - 1)
            text += " ...";
        text += "]";
    }
    return text;
}

// The last-write time, UTC, to the second: the trailer's exact time when there is one.
std::string timeText(const EntryHeader& header, const EntryTrailer& trailer) {
    int64_t seconds = fromDosDateTime({header.dosTime, header.dosDate});
    if (trailer.hasTime) {
        seconds = trailer.timeNanoseconds / 1000000000;
        if (trailer.timeNanoseconds % 1000000000 < 0)
            seconds -= 1;
    }
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts;
    char text[32];
    if (gmtime_r(&value, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return "?";
    return text;
}

// The Unix mode in octal when the trailer has it, else the attribute letters.
std::string modeText(const EntryHeader& header, const EntryTrailer& trailer) {
    char text[16];
    if (trailer.hasMode) {
        std::snprintf(text, sizeof text, "%04o", trailer.mode);
        return text;
    }
    std::string letters;
    if (header.attributes & kAttributeReadOnly)
        letters += 'R';
    if (header.attributes & kAttributeHidden)
        letters += 'H';
    if (header.attributes & kAttributeArchive)
        letters += 'A';
    return "[" + letters + "]";
}

std::string ratioText(uint64_t original, uint64_t packed) {
    if (original == 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
    return text;
}

// The name column: the stored path, and for a whole the number of its pieces.
std::string nameText(const ListingRow& row) {
    const std::string shown = printableName(row.name);
    if (row.pieces == 0)
        return shown;
    return shown + " (" + std::to_string(row.pieces) + (row.pieces == 1 ? " piece)" : " pieces)");
}

// The line of a whole: the lengths of its pieces added up, the stamps and
// trick of its last piece, and the checksum state they share ("OK" when each
// piece's is; the whole's own length and CRC-32 are checked by the caller).
ListingRow wholeRow(const std::vector<ListingRow>& pieces) {
    ListingRow whole = pieces.back();
    whole.original = 0;
    whole.packed = 0;
    for (const ListingRow& piece : pieces) {
        whole.original += piece.original;
        whole.packed += piece.packed;
    }
    const std::string& lastName = whole.name;
    const size_t slash = lastName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : lastName.substr(0, slash + 1);
    whole.name = folder + wholeNameOf(lastName.substr(folder.size()));
    whole.pieces = static_cast<uint32_t>(pieces.size());
    if (!whole.wholeChecksum.empty())
        whole.checksum = whole.wholeChecksum;
    return whole;
}

}  // namespace

std::string checksumState(const DecodedEntry& entry) {
    if (entry.trailer.state == EntryTrailer::State::damaged)
        return "damaged trailer";
    if (!entry.trailer.hasChecksum)
        return "no checksum";
    return checksumMatches(entry) ? "OK" : "MISMATCH";
}

namespace {

// The columns that the header stream gives, decoded or not.
ListingRow headerRow(const EntryHeader& header, const std::string& name, const EntryTrailer& trailer,
                     const std::vector<uint8_t>& trickBytes, uint64_t packed) {
    ListingRow row;
    row.packed = packed;
    row.order = (header.modelWord >> 9) + 2;
    row.megabytes = ((header.modelWord & 0x1FFu) + 1) * 48;
    row.time = timeText(header, trailer);
    row.mode = modeText(header, trailer);
    row.dictionary = "-";
    if (trailer.hasDictionary) {
        char dictionary[16];
        std::snprintf(dictionary, sizeof dictionary, "%08X", trailer.dictionaryCrc);
        row.dictionary = dictionary;
    }
    row.trick = trickText(trickBytes);
    row.hasTrick = !trickBytes.empty();
    row.trickNumber = row.hasTrick ? trickBytes[0] : 0;
    row.name = trailer.hasFolder ? trailer.folder + "/" + name : name;
    return row;
}

std::string crcText(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

}  // namespace

ListingRow listingRowOf(const DecodedEntry& entry, uint64_t packed) {
    ListingRow row = headerRow(entry.header, entry.name, entry.trailer, entry.trickBytes, packed);
    row.original = static_cast<uint64_t>(entry.data->capacity);
    row.checksum = checksumState(entry);
    row.sound = row.checksum == "OK";
    // A link or folder entry says what it is after its path ("/", " -> target", " (hard link to ...)").
    row.name += otherEntrySuffix(entry.trailer, *entry.data);
    return row;
}

bool listingNeedsData(const EntryTrailer& trailer) { return trailer.symbolicLink; }

ListingRow listingRowOf(const EntryStart& start, uint64_t packed) {
    ListingRow row = headerRow(start.header, start.name, start.trailer, trickBytesBeforeTrailer(start), packed);
    row.original = start.header.fileLength;
    row.checksum = start.trailer.hasChecksum ? crcText(start.trailer.checksum) : "no checksum";
    // A symbolic link's target is its data, which are read (listingNeedsData); a folder or hard link says so.
    const StreamBuffer none(0, 2, nullptr);
    if (!start.trailer.symbolicLink)
        row.name += otherEntrySuffix(start.trailer, none);
    if (start.trailer.hasPiece && start.trailer.piece.last)
        row.wholeChecksum = crcText(start.trailer.piece.wholeCrc);
    return row;
}

std::string listingHeading(ListingWidth width) {
    if (width == ListingWidth::wide)
        return formatted(kWideHeadingFormat, "Length", "Packed", "Ratio", "Order", "Memory", "Time (UTC)", "Mode",
                         "Checksum", "Dictionary", "Trick", "Name");
    return formatted(kFittedFormat, "Length", "Packed", "Ratio", "Time (UTC)", "Checksum", "Trick", "Name");
}

std::string listingLine(const ListingRow& row, ListingWidth width) {
    const std::string original = groupedCount(row.original);
    const std::string packed = groupedCount(row.packed);
    const std::string ratio = ratioText(row.original, row.packed);
    const std::string name = nameText(row);
    if (width == ListingWidth::wide)
        return formatted(kWideLineFormat, original.c_str(), packed.c_str(), ratio.c_str(), row.order,
                         row.megabytes, row.time.c_str(), row.mode.c_str(), row.checksum.c_str(),
                         row.dictionary.c_str(), row.trick.c_str(), name.c_str());
    const std::string minute = row.time.substr(0, kMinuteLength);
    const std::string trick = row.hasTrick ? std::to_string(row.trickNumber) : "?";
    return formatted(kFittedFormat, original.c_str(), packed.c_str(), ratio.c_str(), minute.c_str(),
                     row.checksum.c_str(), trick.c_str(), name.c_str());
}

std::string listingTotal(uint64_t original, uint64_t packed, uint32_t entries) {
    return formatted("%13s %13s %7s %u entr%s\n", groupedCount(original).c_str(), groupedCount(packed).c_str(),
                     ratioText(original, packed).c_str(), entries, entries == 1 ? "y" : "ies");
}

void ListingLines::printHeading(const std::string& archivePath) {
    line_->write(printableName(archivePath) + ":\n");
    line_->write(listingHeading(width_));
}

void ListingLines::printEntry(const DecodedEntry& entry, uint64_t packed) {
    printRow(listingRowOf(entry, packed), entry.trailer);
}

void ListingLines::printRow(const ListingRow& row, const EntryTrailer& trailer) {
    const PieceRecord& piece = trailer.piece;
    if (!trailer.hasPiece) {
        flushPieces();
        line_->write(listingLine(row, width_));
        return;
    }
    // A piece that does not continue the held ones in order starts over.
    if (!held_.empty() && (piece.wholeId != heldWhole_ || piece.index != held_.size() + 1))
        flushPieces();
    if (held_.empty() && piece.index != 1) {
        line_->write(listingLine(row, width_));
        return;
    }
    heldWhole_ = piece.wholeId;
    held_.push_back(row);
    // A piece whose data fail their checksum is shown as it is, beside the damage line that follows it.
    if (!row.sound) {
        flushPieces();
        return;
    }
    if (!piece.last)
        return;
    line_->write(listingLine(wholeRow(held_), width_));
    held_.clear();
}

void ListingLines::flushPieces() {
    for (const ListingRow& row : held_)
        line_->write(listingLine(row, width_));
    held_.clear();
}

void ListingLines::printTotal(uint64_t original, uint64_t packed, uint32_t entries) {
    line_->write(listingTotal(original, packed, entries));
}
