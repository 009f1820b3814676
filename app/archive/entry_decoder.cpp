// Decoding an entry: the header stream, the trick chain with its dictionary and retries, the trailer, the checks.
#include "app/archive/entry_decoder.h"

#include <atomic>
#include <cerrno>
#include <exception>

#include "app/archive/entry_damage.h"
#include "app/coding/engine_shelf.h"
#include "app/run/run_report.h"
#include "app/archive/stored_name.h"
#include "base/fatal_error.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/trick_chain.h"

namespace {

// The damage of an entry whose stored file name is not known yet (readEntry
// puts the archive and the entry number in front).
[[noreturn]] void damagedEntry(const std::string& archiveName, const std::string& what) {
    fatalError<ErrorText::damagedEntryDetail>(printableName(archiveName).c_str(), what.c_str());
}

using BufferPtr = std::unique_ptr<StreamBuffer>;

std::atomic<uint64_t> dataBytesDecoded{0};

// Decodes the header stream of the entry after a magic and checks its header and name.
EntryStart readStart(CodingContext& context, FILE* archive, const std::string& archiveName) {
    EntryStart start;
    context.megabytes = 8;
    start.headerStream.reset(new StreamBuffer(1024, 2, nullptr));
    StreamBuffer* headerStream = start.headerStream.get();
    setCeiling(headerStream, kHeaderStreamCeiling);
    context.header = headerStream;
    CodingContext headerContext = context;
    decodeStream(headerContext, headerStream, archive);
    context.header = nullptr;

    uint8_t headerBytes[16];
    if (!headerStream->getBlock(headerBytes, 16))
        damagedEntry(archiveName, "header too short");
    start.header = unpackEntryHeader(headerBytes);
    const EntryHeader& header = start.header;
    const int32_t nameLength = header.nameWord & 0x1FF;
    if ((header.nameWord & 0xFE00) != kNameMarker || nameLength == 0 || headerStream->room < nameLength)
        damagedEntry(archiveName, "bad name field");
    start.name.assign(static_cast<size_t>(nameLength), '\0');
    headerStream->getBlock(&start.name[0], nameLength);
    const int32_t order = (header.modelWord >> 9) + 2;
    const std::string nameProblem = storedNameProblem(start.name);
    if (!nameProblem.empty())
        damagedEntry(archiveName, nameProblem);
    if (order > 128)
        damagedEntry(archiveName, "model order " + std::to_string(order));
    start.trickStart = static_cast<int32_t>(headerStream->cursor - headerStream->begin());
    start.closed = findClosedTrailer(headerStream, start.trickStart, start.trailerStart, start.trailer);
    return start;
}

// The entry's folder and name as -r stored them, read from a trailer found by
// its closing record before the tricks run; the name alone without that record.
std::string storedPathAtHeader(const EntryStart& start) {
    if (start.closed && start.trailer.hasFolder)
        return start.trailer.folder + "/" + start.name;
    return start.name;
}

// What decoding an entry's data tells besides the data, for readers that show it.
struct DecodeReport {
    std::vector<uint8_t> trickBytes;  // the header bytes the trick chain read
    uint32_t trickChainPasses = 0;    // how often the trick chain ran
};

// Runs the trick chain of the entry and reads the trailer after it. The word
// dictionary is needed while the tricks run. An entry whose trailer ends with
// the closing record names it there, found from the end of the header stream
// before the tricks run: the entry is decoded once. For an entry without that
// record it is chosen by the 'W' record found from the end of the header
// stream. Bytes that only look like that record (in the trick bytes of an
// entry without one, or inside a folder name) may name a fingerprint no file
// has, or another file: then the entry is decoded again, with the first
// dictionary found, and once its trailer is read, with the one that trailer names.
BufferPtr decodeTricksAndTrailer(CodingContext& context, FILE* archive, EntryStart& start, EntryTrailer& trailer,
                                 DecodeReport* report) {
    StreamBuffer* headerStream = start.headerStream.get();
    struct ContextReset {
        CodingContext& context;
        ~ContextReset() {
            context.dictionary = nullptr;
            context.header = nullptr;
            context.decodeLength = -1;
        }
    } reset{context};
    context.header = headerStream;
    // Every stream of the entry is bounded by what its trick can make of this length.
    context.decodeLength = start.header.fileLength;
    context.modelOrder = (start.header.modelWord >> 9) + 2;
    context.megabytes = ((start.header.modelWord & 0x1FFu) + 1) * 48;
    const int32_t trickStart = static_cast<int32_t>(headerStream->cursor - headerStream->begin());
    const int32_t roomAtTricks = headerStream->room;
    const long dataStart = std::ftell(archive);

    BufferPtr restored;
    int32_t trickEnd = trickStart;
    // One decoding of the entry's data with the dictionary `wantedCrc` (or,
    // without `wanted`, the first one found); what it used is left in `choice`.
    struct Attempt {
        bool done = false;
        std::exception_ptr error;
        bool missing = false;  // no dictionary file has the wanted fingerprint
        bool used = false;
        uint32_t usedCrc = 0;
    };
    uint32_t passes = 0;
    auto attempt = [&](bool wanted, uint32_t wantedCrc, bool again) {
        Attempt result;
        ++passes;
        DictionaryChoice choice;
        choice.wanted = wanted;
        choice.wantedCrc = wantedCrc;
        context.dictionary = &choice;
        try {
            if (again) {
                headerStream->cursor = headerStream->begin() + trickStart;
                headerStream->room = roomAtTricks;
                std::clearerr(archive);
                if (dataStart < 0 || std::fseek(archive, dataStart, SEEK_SET) != 0)
                    fatalError<ErrorText::readWrite>(printableName(start.name).c_str());
            }
            restored.reset(decodeTrickChain(context, archive));
            trickEnd = headerStream->room >= 0 ? static_cast<int32_t>(headerStream->cursor - headerStream->begin())
                                               : headerStream->capacity;
            trailer = readTrailer(headerStream);
            result.done = true;
        } catch (const FatalError&) {
            result.error = std::current_exception();
        }
        context.dictionary = nullptr;
        result.missing = choice.missing;
        result.used = choice.used;
        result.usedCrc = choice.usedCrc;
        return result;
    };
    // Decoded with another dictionary than the trailer names.
    auto otherDictionary = [&](const Attempt& done) {
        return trailer.hasDictionary && done.used && done.usedCrc != trailer.dictionaryCrc;
    };

    uint32_t recorded = 0;
    int32_t closedStart = 0;
    EntryTrailer closed;
    if (findClosedTrailer(headerStream, trickStart, closedStart, closed)) {
        // The dictionary is known before the tricks run: one pass, whose
        // trailer (read again after the tricks) must be the one found.
        const Attempt only = attempt(closed.hasDictionary, closed.dictionaryCrc, false);
        if (!only.done)
            std::rethrow_exception(only.error);
    } else {
        const bool found = findDictionaryRecord(headerStream, trickStart, recorded);
        const Attempt first = attempt(found, recorded, false);
        if (first.done && !otherDictionary(first)) {
            // Decoded with the dictionary the trailer names, or with none.
        } else if (first.done) {
            const Attempt named = attempt(true, trailer.dictionaryCrc, true);
            if (!named.done)
                std::rethrow_exception(named.error);
        } else if (!first.missing) {
            std::rethrow_exception(first.error);
        } else {
            const Attempt plain = attempt(false, 0, true);
            if (!plain.done || (trailer.hasDictionary && trailer.dictionaryCrc == recorded))
                std::rethrow_exception(first.error);
            if (otherDictionary(plain)) {
                const Attempt named = attempt(true, trailer.dictionaryCrc, true);
                if (!named.done)
                    std::rethrow_exception(named.error);
            }
        }
    }
    if (report != nullptr) {
        report->trickBytes.assign(headerStream->begin() + trickStart, headerStream->begin() + trickEnd);
        report->trickChainPasses = passes;
    }
    return restored;
}

BufferPtr decodeEntryData(CodingContext& context, FILE* archive, EntryStart& start, EntryTrailer& trailer,
                          DecodeReport* report) {
    try {
        return decodeTricksAndTrailer(context, archive, start, trailer, report);
    } catch (const FatalError& error) {
        // A stream past its ceiling is reported like every other damage of an entry.
        if (error.text() != ErrorText::pastCeiling)
            throw;
        fatalError<ErrorText::entryPastCeiling>(printableName(start.name).c_str());
    }
}

// What every decoded entry must pass before anything is done with it: the
// restored length, the archive's state, the trailer (nothing, or records with
// a checksum) and its checksum.
void checkDecodedEntry(const EntryStart& start, const StreamBuffer& restored, const EntryTrailer& trailer,
                       FILE* archive, const std::string& archiveName, bool checkChecksum = true) {
    const std::string shownName = printableName(start.name);
    if (static_cast<uint32_t>(restored.capacity) != start.header.fileLength)
        fatalError<ErrorText::entryLengthWrong>(shownName.c_str(), static_cast<uint32_t>(restored.capacity),
                                                start.header.fileLength);
    if (std::ferror(archive))
        fatalSystemError<ErrorText::readWrite>(errno, printableName(archiveName).c_str());
    if (std::feof(archive))
        fatalError<ErrorText::entryCutShort>(shownName.c_str());
    if (!checkChecksum)
        return;
    if (trailer.state == EntryTrailer::State::damaged)
        fatalError<ErrorText::damagedTrailer>(trailer.damage.c_str());
    if (trailer.hasChecksum &&
        dataChecksum(restored.begin(), static_cast<size_t>(restored.capacity)) != trailer.checksum)
        fatalError<ErrorText::checksumMismatch>();
}

}  // namespace

EntryStart readEntryStart(CodingContext& context, FILE* archive, const std::string& archiveName,
                          uint32_t entryNumber) {
    EngineInUse engine(context, EngineInUse::engine);
    try {
        return readStart(context, archive, archiveName);
    } catch (const FatalError& error) {
        if (error.kind() != ErrorKind::damage)
            throw;
        throwEntryDamage(error, archiveName, entryNumber, "");
    }
}

DecodedEntry decodeStartedEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                                uint32_t entryNumber, EntryStart& start, bool checkChecksum) {
    EngineInUse engine(context, EngineInUse::engine);
    try {
        DecodedEntry entry;
        DecodeReport report;
        const long dataStart = std::ftell(archive);
        BufferPtr restored = decodeEntryData(context, archive, start, entry.trailer, &report);
        dataBytesDecoded += static_cast<uint64_t>(restored->capacity);
        // Readers step over the data by the index record: one that disagrees
        // with the streams is damage, however sound the data are.
        const long dataEnd = std::ftell(archive);
        if (entry.trailer.state == EntryTrailer::State::records && entry.trailer.hasIndex && dataStart >= 0 &&
            dataEnd >= dataStart && static_cast<uint64_t>(dataEnd - dataStart) != entry.trailer.dataLength) {
            const std::string damage = "the index record states " + std::to_string(entry.trailer.dataLength) +
                                       " bytes of data streams, they take " + std::to_string(dataEnd - dataStart);
            entry.trailer = EntryTrailer();
            entry.trailer.state = EntryTrailer::State::damaged;
            entry.trailer.damage = damage;
        }
        entry.trickBytes = std::move(report.trickBytes);
        entry.trickChainPasses = report.trickChainPasses;
        checkDecodedEntry(start, *restored, entry.trailer, archive, archiveName, checkChecksum);
        entry.header = start.header;
        entry.name = start.name;
        entry.data = std::move(restored);
        return entry;
    } catch (const FatalError& error) {
        if (error.kind() != ErrorKind::damage)
            throw;
        throwEntryDamage(error, archiveName, entryNumber, storedPathAtHeader(start));
    }
}

DecodedEntry readEntry(CodingContext& context, FILE* archive, const std::string& archiveName, uint32_t entryNumber,
                       bool checkChecksum, const EntryHeaderSeen& headerSeen) {
    EngineInUse engine(context, EngineInUse::engine);
    EntryStart start = readEntryStart(context, archive, archiveName, entryNumber);
    if (headerSeen)
        headerSeen(start.header, storedPathAtHeader(start));
    return decodeStartedEntry(context, archive, archiveName, entryNumber, start, checkChecksum);
}

uint64_t decodedDataBytes() { return dataBytesDecoded.load(); }

std::string damagedTrailerMessage(const EntryTrailer& trailer) {
    return errorText<ErrorText::damagedTrailer>(trailer.damage);
}

bool checksumMatches(const DecodedEntry& entry) {
    return entry.trailer.hasChecksum &&
           dataChecksum(entry.data->begin(), static_cast<size_t>(entry.data->capacity)) == entry.trailer.checksum;
}
