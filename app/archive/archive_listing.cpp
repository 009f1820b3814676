// Testing and listing archives: decoding each entry in memory and describing it.
#include "app/archive/archive_listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/piece_coding.h"
#include "app/archive/dos_time.h"
#include "app/files/safe_path.h"
#include "app/run/run_report.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "engine/coding_context.h"

namespace {

// How the entry's data compare with its trailer.
std::string checksumState(const DecodedEntry& entry) {
    if (entry.trailer.state == EntryTrailer::State::damaged)
        return "damaged trailer";
    if (!entry.trailer.hasChecksum)
        return "no checksum";
    return checksumMatches(entry) ? "OK" : "MISMATCH";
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
std::string timeText(const DecodedEntry& entry) {
    int64_t seconds = fromDosDateTime({entry.header.dosTime, entry.header.dosDate});
    if (entry.trailer.hasTime) {
        seconds = entry.trailer.timeNanoseconds / 1000000000;
        if (entry.trailer.timeNanoseconds % 1000000000 < 0)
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
std::string modeText(const DecodedEntry& entry) {
    char text[16];
    if (entry.trailer.hasMode) {
        std::snprintf(text, sizeof text, "%04o", entry.trailer.mode);
        return text;
    }
    std::string letters;
    if (entry.header.attributes & kAttributeReadOnly)
        letters += 'R';
    if (entry.header.attributes & kAttributeHidden)
        letters += 'H';
    if (entry.header.attributes & kAttributeArchive)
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

// The entry's path as -r stored it: its folder, '/', its name (or the name alone).
std::string storedPath(const DecodedEntry& entry) {
    return entry.trailer.hasFolder ? entry.trailer.folder + "/" + entry.name : entry.name;
}

void printListHeader(ConsoleLine* line, const std::string& path) {
    line->print("%s:\n", printableName(path).c_str());
    line->print("%13s %13s %7s %5s %8s %-19s %6s %-15s %-10s %-16s %s\n", "Length", "Packed", "Ratio", "Order",
                "Memory", "Time (UTC)", "Mode", "Checksum", "Dictionary", "Trick", "Name");
}

void printListLine(ConsoleLine* line, const DecodedEntry& entry, uint64_t packed) {
    const uint64_t original = static_cast<uint64_t>(entry.data->capacity);
    const unsigned order = (entry.header.modelWord >> 9) + 2;
    const unsigned megabytes = ((entry.header.modelWord & 0x1FFu) + 1) * 48;
    char dictionary[16] = "-";
    if (entry.trailer.hasDictionary)
        std::snprintf(dictionary, sizeof dictionary, "%08X", entry.trailer.dictionaryCrc);
    line->print("%13s %13s %7s %5u %5u MB %-19s %6s %-15s %-10s %-16s %s\n", groupedCount(original).c_str(),
                groupedCount(packed).c_str(), ratioText(original, packed).c_str(), order, megabytes,
                timeText(entry).c_str(), modeText(entry).c_str(), checksumState(entry).c_str(), dictionary,
                trickText(entry.trickBytes).c_str(), printableName(storedPath(entry)).c_str());
}

void printListTotal(ConsoleLine* line, const ArchiveInspection& found) {
    line->print("%13s %13s %7s %u entr%s\n", groupedCount(found.originalBytes).c_str(),
                groupedCount(found.packedBytes).c_str(), ratioText(found.originalBytes, found.packedBytes).c_str(),
                found.entries, found.entries == 1 ? "y" : "ies");
}

// A folder that restoring refuses as damage (absolute, with "." or "..", ...).
bool unsafeFolder(const DecodedEntry& entry) {
    return entry.trailer.hasFolder && !isSafeFolderPath(entry.trailer.folder);
}

// What makes a decoded entry damage, in the words restoring it would use; "" when it is sound.
std::string damageText(const DecodedEntry& entry) {
    if (entry.trailer.state == EntryTrailer::State::damaged)
        return damagedTrailerMessage(entry.name, entry.trailer);
    if (unsafeFolder(entry))
        return "damaged archive: unsafe folder \"" + printableName(entry.trailer.folder) + "\"";
    if (entry.trailer.hasChecksum && !checksumMatches(entry))
        return "damaged archive: checksum mismatch for " + printableName(entry.name);
    return "";
}

void printTestLine(ConsoleLine* line, const DecodedEntry& entry) {
    const std::string state = checksumState(entry);
    std::string verdict = damageText(entry);
    if (verdict.empty())
        verdict = state == "OK" ? "OK" : "OK (" + state + ")";
    line->print("%s: %s\n", printableName(storedPath(entry)).c_str(), verdict.c_str());
}

// The pieces of a whole are checked as restoring joins them: in order, and the
// whole's length and CRC-32 at its last piece, which then gets a line of its own.
void checkPiece(ConsoleLine* line, const std::string& path, const DecodedEntry& entry, PieceJoin& join,
                ArchiveInspection& found) {
    const std::string problem = join.accept(entry.trailer, entry.name);
    if (!problem.empty()) {
        ++found.failed;
        line->print("%s: damaged archive (%s)\n", printableName(path).c_str(), printableName(problem).c_str());
        join = PieceJoin();
        if (!entry.trailer.hasPiece || join.accept(entry.trailer, entry.name) != "")
            return;
    }
    if (!entry.trailer.hasPiece)
        return;
    join.add(entry.data->begin(), static_cast<size_t>(entry.data->capacity));
    if (!join.wholeDone())
        return;
    const uint32_t pieces = join.pieces();
    const uint64_t length = join.wholeLength();
    const std::string whole = join.wholeName();
    const std::string wrong = join.finishWhole();
    if (!wrong.empty()) {
        ++found.failed;
        line->print("%s: damaged archive (%s)\n", printableName(path).c_str(), printableName(wrong).c_str());
        return;
    }
    line->print("%s: %s (the whole of %u pieces, %s bytes)\n", printableName(whole).c_str(), "OK", pieces,
                groupedCount(length).c_str());
}

}  // namespace

ArchiveInspection inspectArchive(CodingContext& context, const std::string& path, InspectMode mode,
                                 ConsoleLine* line) {
    ArchiveInspection found;
    uint32_t reading = 0;  // the entry being decoded, for the message when it fails
    // Entry lines carry no progress marks: each is printed once its entry is decoded.
    CodingContext quiet = context;
    quiet.line = nullptr;
    quiet.progress = nullptr;
    try {
        ArchiveReader reader(path, ArchiveReader::Lock::shared);
        PieceJoin join;
        if (mode == InspectMode::list)
            printListHeader(line, path);
        while (reader.nextEntry()) {
            const uint32_t number = reader.entryNumber();
            ++found.entries;
            reading = number;
            const DecodedEntry entry = readEntry(quiet, reader.file(), path, number, false);
            reading = 0;
            const uint64_t packed = reader.packedLength();
            found.originalBytes += static_cast<uint64_t>(entry.data->capacity);
            found.packedBytes += packed;
            const std::string damage = damageText(entry);
            if (!damage.empty())
                ++found.failed;
            if (mode == InspectMode::list) {
                printListLine(line, entry, packed);
                if (!damage.empty())
                    line->print("%s: %s\n", printableName(entry.name).c_str(), damage.c_str());
            } else {
                printTestLine(line, entry);
            }
            checkPiece(line, path, entry, join, found);
        }
        // A 0-byte file is an archive of no entries (a run stopped right after
        // creating it leaves one): said, so that it is not mistaken for a pass over entries.
        if (found.entries == 0)
            line->print("%s: empty archive\n", printableName(path).c_str());
        const std::string open = join.checkClosed();
        if (!open.empty()) {
            ++found.failed;
            line->print("%s: damaged archive (%s)\n", printableName(path).c_str(), printableName(open).c_str());
        }
    } catch (const FatalError& error) {
        if (error.kind() == ErrorKind::userBreak || error.kind() == ErrorKind::cancelled)
            throw;
        if (reading != 0)
            ++found.failed;
        else
            found.unreadable = true;
        const std::string where = reading == 0 ? "" : " (entry " + std::to_string(reading) + ")";
        line->print("%s%s: %s\n", printableName(path).c_str(), where.c_str(), printableName(error.what()).c_str());
    } catch (const std::bad_alloc&) {
        found.unreadable = true;
        line->print("%s: out of memory\n", printableName(path).c_str());
    }
    if (mode == InspectMode::list)
        printListTotal(line, found);
    return found;
}
