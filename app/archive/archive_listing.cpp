// Testing and listing archives: decoding each entry in memory and describing it.
#include "app/archive/archive_listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/link_entries.h"
#include "app/archive/listing_lines.h"
#include "app/archive/piece_coding.h"
#include "app/files/safe_path.h"
#include "app/run/run_report.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "tricks/coding_context.h"

namespace {

// The entry's path as -r stored it: its folder, '/', its name (or the name alone).
std::string storedPath(const DecodedEntry& entry) {
    return entry.trailer.hasFolder ? entry.trailer.folder + "/" + entry.name : entry.name;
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
    const std::string kind = otherEntryProblem(entry.header, entry.trailer, *entry.data);
    if (!kind.empty())
        return "damaged archive: " + kind;
    return "";
}

void printTestLine(ConsoleLine* line, const DecodedEntry& entry) {
    const std::string state = checksumState(entry);
    std::string verdict = damageText(entry);
    if (verdict.empty())
        verdict = state == "OK" ? "OK" : "OK (" + state + ")";
    line->print("%s%s: %s\n", printableName(storedPath(entry)).c_str(),
                otherEntrySuffix(entry.trailer, *entry.data).c_str(), verdict.c_str());
}

// The pieces of a whole are checked as restoring joins them: in order, and the
// whole's length and CRC-32 at its last piece, which then gets a line of its
// own in t (l shows the whole as one line already).
void checkPiece(ConsoleLine* line, const std::string& path, const DecodedEntry& entry, PieceJoin& join,
                ArchiveInspection& found, bool listing) {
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
    if (listing)
        return;
    line->print("%s: %s (the whole of %u pieces, %s bytes)\n", printableName(whole).c_str(), "OK", pieces,
                groupedCount(length).c_str());
}

}  // namespace

ArchiveInspection inspectArchive(CodingContext& context, const std::string& path, InspectMode mode,
                                 ConsoleLine* line) {
    ArchiveInspection found;
    const bool listing = mode != InspectMode::test;
    ListingLines lines(line, mode == InspectMode::listWide ? ListingWidth::wide : ListingWidth::fitted);
    uint32_t reading = 0;  // the entry being decoded, for the message when it fails
    // Entry lines carry no progress marks: each is printed once its entry is decoded.
    CodingContext quiet = context;
    quiet.line = nullptr;
    quiet.progress = nullptr;
    try {
        ArchiveReader reader(path, ArchiveReader::Lock::shared);
        PieceJoin join;
        if (listing)
            lines.printHeading(path);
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
            if (listing) {
                lines.printEntry(entry, packed);
                if (!damage.empty())
                    line->print("%s: %s\n", printableName(entry.name).c_str(), damage.c_str());
            } else {
                printTestLine(line, entry);
            }
            checkPiece(line, path, entry, join, found, listing);
        }
        if (listing)
            lines.flushPieces();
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
    if (listing) {
        lines.flushPieces();
        lines.printTotal(found.originalBytes, found.packedBytes, found.entries);
    }
    return found;
}
