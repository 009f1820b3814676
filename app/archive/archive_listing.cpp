// Testing and listing archives: t decodes each entry in memory (on the workers), l reads header streams.
#include "app/archive/archive_listing.h"

#include <cerrno>
#include <cinttypes>
#include <deque>
#include <functional>
#include <memory>
#include <cstdio>
#include <ctime>
#include <new>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/entry_damage.h"
#include "app/archive/entry_index.h"
#include "app/archive/link_entries.h"
#include "app/archive/listing_lines.h"
#include "app/archive/piece_coding.h"
#include "app/files/safe_path.h"
#include "app/run/live_progress.h"
#include "app/coding/engine_shelf.h"
#include "app/run/chosen_entries.h"
#include "app/run/run_report.h"
#include "app/run/shared_progress.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "tricks/coding_context.h"

namespace {

// The entry's path as -r stored it: its folder, '/', its name (or the name alone).
std::string storedPath(const DecodedEntry& entry) {
    return entry.trailer.hasFolder ? entry.trailer.folder + "/" + entry.name : entry.name;
}

// A folder that restoring refuses as damage (absolute, with "." or "..", ...).
bool unsafeFolder(const EntryTrailer& trailer) { return trailer.hasFolder && !isSafeFolderPath(trailer.folder); }
bool unsafeFolder(const DecodedEntry& entry) { return unsafeFolder(entry.trailer); }

// The path names after "--" are matched against: a piece's whole, else the entry.
std::string chosenPath(const std::string& name, const EntryTrailer& trailer) {
    const std::string shown = trailer.hasPiece ? wholeNameOf(name) : name;
    return trailer.hasFolder ? trailer.folder + "/" + shown : shown;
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
// An entry listed from its header stream alone (`data` null) adds its length
// only, and its whole's CRC-32 is not checked.
void checkPiece(ConsoleLine* line, const std::string& path, const std::string& name, const EntryTrailer& trailer,
                const StreamBuffer* data, uint64_t dataLength, PieceJoin& join, ArchiveInspection& found,
                bool listing) {
    const std::string problem = join.accept(trailer, name);
    if (!problem.empty()) {
        ++found.failed;
        failPieces(line, path, join, problem, listing);
        join = PieceJoin();
        if (!trailer.hasPiece || join.accept(trailer, name) != "")
            return;
    }
    if (!trailer.hasPiece)
        return;
    if (data != nullptr)
        join.add(data->begin(), static_cast<size_t>(data->capacity));
    else
        join.addUnread(dataLength);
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

namespace {

constexpr size_t kNoJob = SIZE_MAX;

// An entry read and chosen, waiting for its line: listed from its header
// stream, decoded here, or being decoded on a worker from a copy of its data streams.
struct PendingLine {
    uint32_t number = 0;
    uint64_t packed = 0;
    EntryStart start;
    std::unique_ptr<DecodedEntry> decoded;  // null: listed from its header stream
    std::vector<uint8_t> bytes;
    size_t job = kNoJob;
    uint64_t reserved = 0;
};

bool onWorkers(const CodingContext& context) {
    return context.pool != nullptr && !context.pool->isSerial() && context.engines != nullptr;
}

}  // namespace

ArchiveInspection inspectArchive(CodingContext& context, const std::string& path, InspectMode mode,
                                 ConsoleLine* line, ChosenEntries* choices) {
    ArchiveInspection found;
    const bool listing = mode != InspectMode::test;
    ListingLines lines(line, mode == InspectMode::listWide ? ListingWidth::wide : ListingWidth::fitted);
    uint32_t reading = 0;  // the entry being read or decoded, for the message when it fails
    std::string readingName;  // its stored name, once its header is read
    // Entry lines carry no progress marks: each is printed once its entry is decoded.
    CodingContext quiet = context;
    quiet.line = nullptr;
    quiet.progress = nullptr;
    EngineInUse engine(quiet, EngineInUse::engine);
    // The entries that t decodes and that their index locates are decoded on
    // the workers, from a copy of their data streams (so also with one
    // worker); their lines come out in archive order.
    const bool parallel = onWorkers(quiet);
    const size_t limit = parallel ? quiet.pool->threads() : 1;
    std::deque<std::unique_ptr<PendingLine>> pending;
    JobGroup group(parallel ? quiet.pool : nullptr, JobGroup::Level::inner, JobGroup::Waiter::helps,
                   quiet.cancelled);
    auto release = [&](PendingLine& entry) {
        if (entry.reserved != 0 && quiet.budget != nullptr)
            quiet.budget->release(entry.reserved);
        entry.reserved = 0;
    };
    struct Stop {
        JobGroup& group;
        std::deque<std::unique_ptr<PendingLine>>& pending;
        std::function<void(PendingLine&)> release;
        ~Stop() {
            group.cancelAndWait();
            for (std::unique_ptr<PendingLine>& entry : pending)
                release(*entry);
        }
    } stop{group, pending, release};
    try {
        ArchiveReader reader(path, ArchiveReader::Lock::shared);
        PieceJoin join;
        if (listing)
            lines.printHeading(path);
        auto report = [&](PendingLine& entry) {
            ++found.entries;
            found.packedBytes += entry.packed;
            if (!entry.decoded) {
                const EntryStart& start = entry.start;
                found.originalBytes += start.header.fileLength;
                const std::string damage =
                    unsafeFolder(start.trailer)
                        ? entryDamageMessage(path, entry.number, chosenPath(start.name, start.trailer),
                                             errorText<ErrorText::unsafeFolder>(printableName(start.trailer.folder)))
                        : "";
                if (!damage.empty())
                    ++found.failed;
                lines.printRow(listingRowOf(start, entry.packed), start.trailer);
                if (!damage.empty())
                    printCause(line, damage);
                checkPiece(line, path, start.name, start.trailer, nullptr, start.header.fileLength, join, found,
                           listing);
                return;
            }
            const DecodedEntry& decoded = *entry.decoded;
            found.originalBytes += static_cast<uint64_t>(decoded.data->capacity);
            const std::string damage = damageText(path, entry.number, decoded);
            if (!damage.empty())
                ++found.failed;
            if (listing)
                lines.printEntry(decoded, entry.packed);
            else
                printTestLine(line, decoded, !damage.empty());
            if (!damage.empty())
                printCause(line, damage);
            checkPiece(line, path, decoded.name, decoded.trailer, decoded.data.get(), 0, join, found, listing);
        };
        auto commitReady = [&]() {
            while (!pending.empty()) {
                PendingLine& front = *pending.front();
                if (front.job != kNoJob && !group.finished(front.job))
                    return;
                reading = front.number;
                readingName = chosenPath(front.start.name, front.start.trailer);
                if (front.job != kNoJob)
                    group.rethrowIfFailed(front.job);
                reading = 0;
                release(front);
                report(front);
                pending.pop_front();
            }
        };
        auto holding = [&]() {
            size_t count = 0;
            for (const std::unique_ptr<PendingLine>& entry : pending)
                count += entry->job != kNoJob ? 1 : 0;
            return count;
        };
        auto waitForFront = [&]() {
            commitReady();
            while (!pending.empty() && pending.front()->job != kNoJob && !group.finished(pending.front()->job)) {
                size_t unfinished = 0;
                for (const std::unique_ptr<PendingLine>& entry : pending)
                    if (entry->job != kNoJob && !group.finished(entry->job))
                        ++unfinished;
                group.waitUntilAtMost(unfinished - 1);
            }
            commitReady();
        };
        auto drain = [&]() {
            while (!pending.empty())
                waitForFront();
        };
        for (;;) {
            std::unique_ptr<PendingLine> entry(new PendingLine);
            try {
                if (!reader.nextEntry())
                    break;
                const uint32_t number = reader.entryNumber();
                entry->number = number;
                reading = number;
                readingName.clear();
                entry->start = readEntryStart(quiet, reader.file(), path, number);
                const EntryStart& start = entry->start;
                readingName = chosenPath(start.name, start.trailer);
                // Names after "--" limit the entries; a trusted trailer names the folder before the data are read.
                const bool chosen = choices == nullptr || !start.closed ||
                                    choices->chooses(chosenPath(start.name, start.trailer));
                EntryDataSpan span;
                const bool located = locateEntryData(start, reader.file(), span);
                if (((listing && !listingNeedsData(start.trailer)) || !chosen) && located) {
                    // Listed, or not tested at all: stepped over by the index.
                    if (!skipEntryData(reader.file(), span))
                        fatalSystemError<ErrorText::readWrite>(errno, printableName(path).c_str());
                    reading = 0;
                    if (!chosen)
                        continue;
                    entry->packed = reader.packedLength();
                } else if (located) {
                    const uint64_t restored = start.header.fileLength;
                    const uint32_t megabytes = ((start.header.modelWord & 0x1FFu) + 1) * 48;
                    const int32_t order = (start.header.modelWord >> 9) + 2;
                    const uint64_t need = streamMemoryBound(restored, megabytes, order) + restored + span.length;
                    if (quiet.budget != nullptr) {
                        while (holding() > 0 && !quiet.budget->tryReserve(need))
                            waitForFront();
                        if (holding() == 0)
                            quiet.budget->reserve(need);
                        entry->reserved = need;
                    }
                    entry->bytes.resize(static_cast<size_t>(span.length));
                    if (std::fread(entry->bytes.data(), 1, entry->bytes.size(), reader.file()) != entry->bytes.size())
                        fatalSystemError<ErrorText::readWrite>(errno, printableName(path).c_str());
                    entry->packed = reader.packedLength();
                    PendingLine* target = entry.get();
                    entry->job = group.submit([&quiet, &path, target, parallel](const std::atomic<bool>& cancelled) {
                        CodingContext own = quiet;
                        own.cancelled = &cancelled;
                        // On a worker with an engine of its own; without workers here, with this thread's.
                        std::unique_ptr<EngineLease> lease;
                        if (parallel) {
                            lease.reset(new EngineLease(*quiet.engines));
                            own.engine = &lease->engine();
                        }
                        FILE* memory = fmemopen(target->bytes.data(), target->bytes.size(), "rb");
                        if (memory == nullptr)
                            fatalSystemError<ErrorText::readWrite>(errno, printableName(path).c_str());
                        try {
                            target->decoded.reset(new DecodedEntry(
                                decodeStartedEntry(own, memory, path, target->number, target->start, false)));
                        } catch (...) {
                            std::fclose(memory);
                            throw;
                        }
                        std::fclose(memory);
                        std::vector<uint8_t>().swap(target->bytes);
                    });
                    reading = 0;
                } else {
                    entry->decoded.reset(
                        new DecodedEntry(decodeStartedEntry(quiet, reader.file(), path, number, entry->start, false)));
                    reading = 0;
                    // An entry without a trusted trailer is chosen by what decoding found.
                    if (choices != nullptr && !start.closed &&
                        !choices->chooses(chosenPath(entry->decoded->name, entry->decoded->trailer)))
                        continue;
                    entry->packed = reader.packedLength();
                }
            } catch (...) {
                // The entries before this one get their lines first, as in a serial run.
                const uint32_t failing = reading;
                const std::string failingName = readingName;
                drain();
                reading = failing;
                readingName = failingName;
                throw;
            }
            pending.push_back(std::move(entry));
            commitReady();
            while (holding() > limit)
                waitForFront();
        }
        drain();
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
        if (reading != 0) {
            ++found.entries;  // a damaged entry counts as one that failed
            ++found.failed;
        } else {
            found.unreadable = true;
        }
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
