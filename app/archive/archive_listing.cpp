// Testing and listing archives: decoding each entry in memory and describing it.
#include "app/archive/archive_listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/entry_damage.h"
#include "app/archive/link_entries.h"
#include "app/archive/listing_lines.h"
#include "app/archive/piece_coding.h"
#include "app/files/safe_path.h"
#include "app/run/live_progress.h"
#include "app/run/run_report.h"
#include "app/run/shared_progress.h"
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
std::string damageText(const std::string& path, uint32_t number, const DecodedEntry& entry) {
    std::string cause;
    if (entry.trailer.state == EntryTrailer::State::damaged)
        cause = damagedTrailerMessage(entry.trailer);
    else if (unsafeFolder(entry))
        cause = errorText<ErrorText::unsafeFolder>(printableName(entry.trailer.folder));
    else if (entry.trailer.hasChecksum && !checksumMatches(entry))
        cause = errorText<ErrorText::checksumMismatch>();
    else if (!otherEntryProblem(entry.header, entry.trailer, *entry.data).empty())
        cause = errorText<ErrorText::damagedEntryDetail>(
            printableName(path), otherEntryProblem(entry.header, entry.trailer, *entry.data));
    return cause.empty() ? "" : entryDamageMessage(path, number, storedPath(entry), cause);
}

// Why something failed: on standard error, once every line before it is out,
// so that a terminal shows it after the verdict it explains.
void printCause(ConsoleLine* line, const std::string& cause) {
    line->waitUntilHead();
    writeErrorConsole("nimbolt: " + printableName(cause) + "\n");
}

// The verdict on standard output: "NAME: OK", "NAME: OK (no checksum)" or "NAME: FAILED".
void printTestLine(ConsoleLine* line, const DecodedEntry& entry, bool damaged) {
    const std::string state = checksumState(entry);
    const std::string verdict = damaged ? "FAILED" : state == "OK" ? "OK" : "OK (" + state + ")";
    line->print("%s%s: %s\n", printableName(storedPath(entry)).c_str(),
                otherEntrySuffix(entry.trailer, *entry.data).c_str(), verdict.c_str());
}

// A whole whose pieces do not join: t's verdict names the whole (or the
// archive, before any piece of it), the cause says which piece is wrong.
void failPieces(ConsoleLine* line, const std::string& path, const std::string& whole, const std::string& problem,
                bool listing) {
    if (!listing)
        line->print("%s: FAILED\n", printableName(whole.empty() ? path : whole).c_str());
    printCause(line, errorText<ErrorText::damagedPieces>(printableName(path), problem));
}
void failPieces(ConsoleLine* line, const std::string& path, const PieceJoin& join, const std::string& problem,
                bool listing) {
    failPieces(line, path, join.inWhole() ? join.wholeName() : "", problem, listing);
}

// The pieces of a whole are checked as restoring joins them: in order, and the
// whole's length and CRC-32 at its last piece, which then gets a line of its
// own in t (l shows the whole as one line already).
void checkPiece(ConsoleLine* line, const std::string& path, const DecodedEntry& entry, PieceJoin& join,
                ArchiveInspection& found, bool listing) {
    const std::string problem = join.accept(entry.trailer, entry.name);
    if (!problem.empty()) {
        ++found.failed;
        failPieces(line, path, join, problem, listing);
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
        failPieces(line, path, whole, wrong, listing);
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
    std::string readingName;  // its stored name, once its header is read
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
            readingName.clear();
            // On a terminal the entry being decoded shows its name, a percentage and the time left.
            SharedProgress shown(liveProgressWanted() ? line : nullptr, "", 0);
            SharedProgress::Share share(&shown, 0);
            quiet.progress = share.showsAdvance() ? &share : nullptr;
            const DecodedEntry entry = readEntry(quiet, reader.file(), path, number, false,
                                                 [&](const EntryHeader& header, const std::string& name) {
                                                     readingName = name;
                                                     shown.describe(printableName(name) + ":", header.fileLength);
                                                 });
            quiet.progress = nullptr;
            reading = 0;
            const uint64_t packed = reader.packedLength();
            found.originalBytes += static_cast<uint64_t>(entry.data->capacity);
            found.packedBytes += packed;
            const std::string damage = damageText(path, number, entry);
            if (!damage.empty())
                ++found.failed;
            if (listing)
                lines.printEntry(entry, packed);
            else
                printTestLine(line, entry, !damage.empty());
            if (!damage.empty())
                printCause(line, damage);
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
            if (listing)
                lines.flushPieces();
            failPieces(line, path, join, open, listing);
        }
    } catch (const FatalError& error) {
        if (error.kind() == ErrorKind::userBreak || error.kind() == ErrorKind::cancelled)
            throw;
        if (reading != 0)
            ++found.failed;
        else
            found.unreadable = true;
        if (listing)
            lines.flushPieces();
        // The entry that failed (by its name once that was read), or the archive.
        if (!listing && reading != 0 && !readingName.empty())
            line->print("%s: FAILED\n", printableName(readingName).c_str());
        else if (!listing && reading != 0)
            line->print("%s: entry %u: FAILED\n", printableName(path).c_str(), reading);
        else if (!listing)
            line->print("%s: FAILED\n", printableName(path).c_str());
        // Damage names its archive and entry already; other failures in an entry (a
        // missing dictionary, a read error) are given the same names here.
        const bool named = error.kind() == ErrorKind::damage || reading == 0;
        printCause(line, named ? std::string(error.what())
                               : entryDamageMessage(path, reading, readingName, error.what()));
    } catch (const std::bad_alloc&) {
        found.unreadable = true;
        if (listing)
            lines.flushPieces();
        else
            line->print("%s: FAILED\n", printableName(path).c_str());
        printCause(line, errorText<ErrorText::outOfMemory>());
    }
    if (listing) {
        lines.flushPieces();
        lines.printTotal(found.originalBytes, found.packedBytes, found.entries);
    }
    return found;
}
