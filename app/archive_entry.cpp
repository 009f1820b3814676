// Writing and restoring archive entries.
#include "app/archive_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/dos_time.h"
#include "app/overwrite_answer.h"
#include "app/piece_coding.h"
#include "app/regular_file.h"
#include "app/restore_file.h"
#include "app/run_report.h"
#include "app/source_snapshot.h"
#include "app/stored_name.h"
#include "app/stream_list.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/open_file.h"
#include "base/stream_buffer.h"
#include "engine/coding_context.h"
#include "engine/decode_ceiling.h"
#include "engine/model_memory.h"
#include "engine/stream_coder.h"
#include "tricks/trick_chain.h"
#include "tricks/trick_table.h"

namespace {

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

using BufferPtr = std::unique_ptr<StreamBuffer>;

// Files up to this length are written with trick 0 and their data stored when
// that makes a shorter entry than the trick asked for.
constexpr int64_t kPlainChoiceLength = 64 << 10;

// Frees a whole stream list (a buffer owns its successors only by convention).
void destroyList(StreamBuffer* list) {
    while (list != nullptr) {
        StreamBuffer* following = list->next;
        list->next = nullptr;
        delete list;
        list = following;
    }
}

struct ListGuard {
    StreamBuffer* list = nullptr;
    ~ListGuard() { destroyList(list); }
    StreamBuffer* release() {
        StreamBuffer* taken = list;
        list = nullptr;
        return taken;
    }
};

// The 16 header bytes and the name: the start of every header stream.
StreamBuffer* startHeaderStream(const EntryHeader& header, const std::string& name) {
    StreamBuffer* headerStream = new StreamBuffer(1024, 2, nullptr);
    uint8_t headerBytes[16];
    packEntryHeader(header, headerBytes);
    headerStream->putBlock(headerBytes, 16);
    headerStream->putBlock(name.data(), static_cast<int32_t>(name.size()));
    return headerStream;
}

StreamBuffer* copyOf(const StreamBuffer* data) {
    StreamBuffer* copy = new StreamBuffer(0, data->maxOrder, nullptr);
    copy->reset(data->capacity);
    if (data->capacity > 0)
        std::memcpy(copy->begin(), data->begin(), static_cast<size_t>(data->capacity));
    copy->variant = data->variant;
    return copy;
}

// One trick's version of an entry before its streams are coded: the header
// stream with the trick bytes, then the trick's stream list behind it.
struct TrickedEntry {
    StreamBuffer* list = nullptr;
    ~TrickedEntry() { destroyList(list); }
};

// Runs the trick chain on `data` (consumed), appends the trailer (when one is
// given) after the last trick byte, and links the header stream in front.
StreamBuffer* applyTrick(CodingContext& context, const EntryHeader& header, const std::string& name,
                         const char* trickText, StreamBuffer* data, const EntryTrailer* trailer) {
    ListGuard headerGuard;
    headerGuard.list = startHeaderStream(header, name);
    ListGuard dataGuard;
    dataGuard.list = data;
    DictionaryChoice dictionary;
    CodingContext own = context;
    own.header = headerGuard.list;
    own.dictionary = &dictionary;
    encodeTrickChain(own, trickText, dataGuard.list);
    if (trailer != nullptr) {
        EntryTrailer records = *trailer;
        records.hasDictionary = dictionary.used;
        records.dictionaryCrc = dictionary.usedCrc;
        putTrailer(headerGuard.list, records);
    }
    StreamBuffer* headerStream = headerGuard.release();
    headerStream->trimAndRewind();
    headerStream->next = dataGuard.release();
    return headerStream;
}

// True when two stream lists would code to the same bytes: the same buffers
// with the same contents, order caps and variants.
bool sameStreams(const StreamBuffer* a, const StreamBuffer* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->capacity != b->capacity || a->maxOrder != b->maxOrder || a->variant != b->variant)
            return false;
        if (a->capacity > 0 && std::memcmp(a->begin(), b->begin(), static_cast<size_t>(a->capacity)) != 0)
            return false;
    }
    return a == nullptr && b == nullptr;
}

// -a: every candidate trick is applied, candidates that come out the same as
// an earlier one (a trick that declines the data writes trick 0) are dropped,
// the rest are coded at once, and the smallest entry wins (the earliest on a
// tie). A candidate that fails (for instance word coding without its
// dictionary) is left out; the plain coding (trick 0) never is.
int encodeBestTrick(CodingContext& context, const EntryHeader& header, const std::string& name, StreamBuffer* data,
                    const EntryTrailer* trailer, std::vector<uint8_t>& body) {
    const std::vector<int>& tricks = autoTrickCandidates();
    const size_t count = tricks.size();
    std::vector<std::string> texts(count);
    std::vector<std::unique_ptr<TrickedEntry>> lists(count);
    std::vector<std::vector<uint8_t>> coded(count);
    std::vector<std::exception_ptr> errors(count);
    std::vector<char> usable(count, 0);
    LineSequence marks(nullptr, count, true);

    // A candidate that fails is left out; a stopped run (cancelled, or the
    // user's break) and a fault of this program stop the choice instead of
    // being passed over.
    auto keepFailure = [&](size_t i) {
        errors[i] = std::current_exception();
        const ErrorKind kind = errorKindOf(errors[i]);
        if (kind == ErrorKind::cancelled || kind == ErrorKind::userBreak || kind == ErrorKind::internal)
            throw;
    };
    auto runTrick = [&](size_t i) {
        CodingContext own = context;
        own.line = nullptr;
        try {
            lists[i].reset(new TrickedEntry);
            // Every candidate reads the one input; a trick that changes it copies it first.
            lists[i]->list = applyTrick(own, header, name, texts[i].c_str(), borrowContents(data), trailer);
            usable[i] = 1;
        } catch (...) {
            keepFailure(i);
        }
    };
    auto runCoding = [&](size_t i) {
        CodingContext own = context;
        own.line = marks.line(i);
        try {
            StreamBuffer* list = lists[i]->list;
            lists[i]->list = nullptr;
            encodeStreamList(own, list, coded[i]);
        } catch (...) {
            usable[i] = 0;
            keepFailure(i);
        }
    };
    // Runs `step` for every index in `which`, on the workers when there are any.
    auto runAll = [&](const std::vector<size_t>& which, const std::function<void(size_t)>& step) {
        JobGroup group(context.pool, JobGroup::Level::inner, JobGroup::Waiter::helps, context.cancelled);
        for (size_t i : which)
            group.submit([&step, i](const std::atomic<bool>&) { step(i); });
        group.wait();
    };

    std::vector<size_t> all;
    for (size_t i = 0; i < count; ++i) {
        texts[i] = std::to_string(tricks[i]);
        all.push_back(i);
    }
    const uint32_t inputCrc = dataChecksum(data->begin(), static_cast<size_t>(data->capacity));
    runAll(all, runTrick);
    // The candidates share the input: one that wrote into it without taking a
    // copy would have changed what the others coded.
    if (dataChecksum(data->begin(), static_cast<size_t>(data->capacity)) != inputCrc)
        fatalError<ErrorText::internalError>("a trick changed the input the -a candidates share");
    std::vector<size_t> distinct;
    for (size_t i = 0; i < count; ++i) {
        if (!usable[i])
            continue;
        bool repeated = false;
        for (size_t j : distinct)
            repeated = repeated || sameStreams(lists[i]->list, lists[j]->list);
        if (repeated)
            usable[i] = 0;
        else
            distinct.push_back(i);
    }
    // Coding changes a stream in place (the match pre-pass): the first
    // candidate that codes the input itself takes it over, the others copy it,
    // before any of them starts.
    for (size_t i : distinct)
        for (StreamBuffer* buffer = lists[i]->list; buffer != nullptr; buffer = buffer->next) {
            if (!buffer->borrowed)
                continue;
            if (buffer->storage == data->storage && !data->borrowed) {
                data->borrowed = true;  // `data` is not read again; the candidate frees the storage
                buffer->borrowed = false;
            } else {
                buffer->ownStorage();
            }
        }
    runAll(distinct, runCoding);

    size_t best = count;
    for (size_t i : distinct)
        if (usable[i] && (best == count || coded[i].size() < coded[best].size()))
            best = i;
    if (best == count || !usable[0]) {
        for (size_t i = 0; i < count; ++i)
            if (errors[i])
                std::rethrow_exception(errors[i]);
        fatalError<ErrorText::outOfMemory>();
    }
    body.insert(body.end(), coded[best].begin(), coded[best].end());
    if (context.line != nullptr)
        context.line->write(marks.line(best)->keptText());
    return tricks[best];
}

// Appends the plain entry's streams to `out`: the header stream with trick 0
// (coded as usual) and the data (consumed) in the stored form, the method
// byte 255, the length and the bytes.
void encodeStoredEntry(CodingContext& context, const EntryHeader& header, const std::string& name, StreamBuffer* data,
                       const EntryTrailer* trailer, std::vector<uint8_t>& out) {
    CodingContext quiet = context;
    quiet.line = nullptr;
    StreamBuffer* headerStream = applyTrick(quiet, header, name, "0", data, trailer);
    BufferPtr stored(headerStream->next);
    headerStream->next = nullptr;
    encodeStreamList(quiet, headerStream, out);
    const uint32_t length = static_cast<uint32_t>(stored->capacity);
    out.push_back(0xFF);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), stored->begin(), stored->begin() + length);
}

}  // namespace

void encodeEntryBytes(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry, SourceSnapshot* source) {
    // Never a FIFO, a device or a directory that took the file's place since it was listed.
    FILE* opened = openRegularForReading(file.path);
    StreamBuffer* loaded = nullptr;
    // The trailer's Unix mode and exact time come from the open source.
    EntryTrailer stamp;
    try {
        loaded = loadFile(opened, file.path.c_str());
        stamp.hasMode = stamp.hasTime = readUnixStamp(fileno(opened), stamp.mode, stamp.timeNanoseconds);
        if (source != nullptr)
            source->take(fileno(opened), file.path);
    } catch (...) {
        delete loaded;
        std::fclose(opened);
        throw;
    }
    std::fclose(opened);
    encodeEntryData(context, file, std::unique_ptr<StreamBuffer>(loaded), stamp, settings, entry);
}

void encodeEntryData(CodingContext& context, const FileListEntry& file, std::unique_ptr<StreamBuffer> data,
                     const EntryTrailer& unixStamp, const EntrySettings& settings, std::vector<uint8_t>& entry) {
    EntryTrailer trailer;
    trailer.hasMode = unixStamp.hasMode;
    trailer.mode = unixStamp.mode;
    trailer.hasTime = unixStamp.hasTime;
    trailer.timeNanoseconds = unixStamp.timeNanoseconds;
    trailer.hasPiece = unixStamp.hasPiece;
    trailer.piece = unixStamp.piece;
    const std::string name = lastComponent(file.path);
    const std::string nameProblem = storedNameProblem(name);
    if (!nameProblem.empty())
        fatalError<ErrorText::readWriteDetail>(printableName(file.path).c_str(), nameProblem.c_str());

    EntryHeader header;
    const DosDateTime stamp = toDosDateTime(file.lastWriteTime);
    header.fileLength = static_cast<uint32_t>(data->capacity);
    header.attributes = file.attributes;
    header.modelWord = packModelWord(settings.megabytes, settings.modelOrder);
    header.nameWord = static_cast<uint16_t>(name.size() | kNameMarker);
    header.dosTime = stamp.time;
    header.dosDate = stamp.date;

    context.megabytes = settings.megabytes;
    context.modelOrder = settings.modelOrder;
    if (!allocateModelMemory(settings.megabytes))
        fatalError<ErrorText::outOfMemory>();
    if (context.line != nullptr)
        context.line->print("%s: ", printableName(name).c_str());

    trailer.hasChecksum = true;
    trailer.checksum = dataChecksum(data->begin(), static_cast<size_t>(data->capacity));
    trailer.hasFolder = !file.folder.empty();
    trailer.folder = file.folder;
    trailer.folderStamps = file.folderStamps;
    const EntryTrailer* trailerToWrite = settings.trailer ? &trailer : nullptr;

    entry.clear();
    for (int shift = 0; shift < 32; shift += 8)
        entry.push_back(static_cast<uint8_t>(kEntryMagic >> shift));
    if (settings.autoTrick) {
        const int chosen = encodeBestTrick(context, header, name, data.get(), trailerToWrite, entry);
        if (context.line != nullptr)
            context.line->print(" (-t%d)", chosen);
    } else {
        // A trick adds its parameters and the overhead of its own streams,
        // which a small file that does not compress never earns back: for a
        // file of up to kPlainChoiceLength bytes the data are kept, and when
        // the trick's entry comes out longer than the plain entry with the
        // data stored, that one is written instead.
        const bool compare = settings.trickText != nullptr && data->capacity <= kPlainChoiceLength;
        BufferPtr kept(compare ? copyOf(data.get()) : nullptr);
        StreamBuffer* list = applyTrick(context, header, name, settings.trickText, data.release(), trailerToWrite);
        encodeStreamList(context, list, entry);
        if (kept != nullptr) {
            std::vector<uint8_t> plain(entry.begin(), entry.begin() + 4);
            encodeStoredEntry(context, header, name, kept.release(), trailerToWrite, plain);
            if (plain.size() < entry.size())
                entry.swap(plain);
        }
    }
    if (context.line != nullptr)
        context.line->write(sizeSummary(header.fileLength, entry.size()) + "\n");
}

namespace {

// The damage message for an entry whose stored file name is not known yet.
[[noreturn]] void damagedEntry(const std::string& archiveName, const RestoreHooks& hooks, const std::string& what) {
    fatalError<ErrorText::damagedEntry>(printableName(archiveName).c_str(), hooks.entryNumber,
                                        what.empty() ? "" : ": ", what.c_str());
}

}  // namespace

namespace {

// The start of an entry being read: its header and name, and the header
// stream with the cursor just after the name.
struct EntryStart {
    EntryHeader header;
    std::string name;
    BufferPtr headerStream;
};

// Decodes the header stream of the entry after a magic and checks its header and name.
EntryStart readEntryStart(CodingContext& context, FILE* archive, const std::string& archiveName,
                          uint32_t entryNumber) {
    RestoreHooks numbered;
    numbered.entryNumber = entryNumber;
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
        damagedEntry(archiveName, numbered, "header too short");
    start.header = unpackEntryHeader(headerBytes);
    const EntryHeader& header = start.header;
    const int32_t nameLength = header.nameWord & 0x1FF;
    if ((header.nameWord & 0xFE00) != kNameMarker || nameLength == 0 || headerStream->room < nameLength)
        damagedEntry(archiveName, numbered, "bad name field");
    start.name.assign(static_cast<size_t>(nameLength), '\0');
    headerStream->getBlock(&start.name[0], nameLength);
    const int32_t order = (header.modelWord >> 9) + 2;
    const std::string nameProblem = storedNameProblem(start.name);
    if (!nameProblem.empty())
        damagedEntry(archiveName, numbered, nameProblem);
    if (order > 128)
        damagedEntry(archiveName, numbered, "model order " + std::to_string(order));
    return start;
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
                          DecodeReport* report, uint32_t entryNumber) {
    try {
        return decodeTricksAndTrailer(context, archive, start, trailer, report);
    } catch (const FatalError& error) {
        // A stream past its ceiling is reported like every other damage of an entry.
        if (error.text() != ErrorText::pastCeiling)
            throw;
        fatalError<ErrorText::entryPastCeiling>(printableName(start.name).c_str(), entryNumber);
    }
}

// What every decoded entry must pass before anything is done with it: the
// restored length, the archive's state, the trailer (nothing, or records with
// a checksum) and its checksum.
void checkDecodedEntry(const EntryStart& start, const StreamBuffer& restored, const EntryTrailer& trailer,
                       FILE* archive, const std::string& archiveName, uint32_t entryNumber, bool checkChecksum = true) {
    const std::string shownName = printableName(start.name);
    if (static_cast<uint32_t>(restored.capacity) != start.header.fileLength)
        fatalError<ErrorText::entryLengthWrong>(shownName.c_str(), entryNumber,
                                                static_cast<uint32_t>(restored.capacity), start.header.fileLength);
    if (std::ferror(archive))
        fatalSystemError<ErrorText::readWrite>(errno, printableName(archiveName).c_str());
    if (std::feof(archive))
        fatalError<ErrorText::entryCutShort>(shownName.c_str(), entryNumber);
    if (!checkChecksum)
        return;
    if (trailer.state == EntryTrailer::State::damaged)
        fatalError<ErrorText::damagedTrailer>(printableName(start.name).c_str(), trailer.damage.c_str());
    if (trailer.hasChecksum &&
        dataChecksum(restored.begin(), static_cast<size_t>(restored.capacity)) != trailer.checksum)
        fatalError<ErrorText::checksumMismatch>(shownName.c_str());
}

}  // namespace

DecodedEntry readEntry(CodingContext& context, FILE* archive, const std::string& archiveName, uint32_t entryNumber,
                       bool checkChecksum) {
    EntryStart start = readEntryStart(context, archive, archiveName, entryNumber);
    DecodedEntry entry;
    DecodeReport report;
    BufferPtr restored = decodeEntryData(context, archive, start, entry.trailer, &report, entryNumber);
    entry.trickBytes = std::move(report.trickBytes);
    entry.trickChainPasses = report.trickChainPasses;
    checkDecodedEntry(start, *restored, entry.trailer, archive, archiveName, entryNumber, checkChecksum);
    entry.header = start.header;
    entry.name = start.name;
    entry.data = std::move(restored);
    return entry;
}

std::string damagedTrailerMessage(const std::string& name, const EntryTrailer& trailer) {
    return errorText<ErrorText::damagedTrailer>(printableName(name), trailer.damage);
}

bool checksumMatches(const DecodedEntry& entry) {
    return entry.trailer.hasChecksum &&
           dataChecksum(entry.data->begin(), static_cast<size_t>(entry.data->capacity)) == entry.trailer.checksum;
}

namespace {

// One piece of a whole: the first opens the whole's temporary file under the
// whole's name (asking about an existing file as for any entry), each adds its
// data, and the last, once the whole's length and CRC-32 agree, puts the
// whole into place with the stamps of the last piece. A piece out of order is
// damage that names it.
RestoredEntry restorePiece(CodingContext& context, const RestoreHooks& hooks, const EntryStart& start,
                           const EntryTrailer& trailer, const StreamBuffer& restored, const std::string& archiveName) {
    PieceRestore& state = *hooks.pieces;
    const std::string problem = state.join.accept(trailer, start.name);
    if (!problem.empty())
        fatalError<ErrorText::damagedPieces>(archiveName.c_str(), problem.c_str());
    RestoredEntry result;
    if (trailer.piece.index == 1) {
        state.output.reset();
        state.declined = false;
        state.notChosen = false;
        const std::string whole = state.join.wholeName();
        RestorePlace place;
        if (hooks.place) {
            place = hooks.place(whole, trailer.hasFolder, trailer.folder, trailer.folderStamps);
        } else {
            place.folder = openFolder(".");
            if (!place.folder.isOpen())
                fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(whole).c_str());
            place.name = whole;
            place.shownPath = whole;
        }
        if (!place.folder.isOpen()) {
            state.notChosen = true;
        } else {
            if (hooks.claim)
                hooks.claim(place.shownPath);
            struct stat existing;
            if (fstatat(place.folder.descriptor(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(existing.st_mode))
                    fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(place.shownPath).c_str());
                if (!(hooks.askOverwrite ? hooks.askOverwrite(place.shownPath) : askOverwrite(place.shownPath)))
                    state.declined = true;
            }
            if (!state.declined)
                state.output.reset(new RestoreFile(place));
        }
    }
    if (state.output)
        state.output->write(restored.begin(), static_cast<size_t>(restored.capacity));
    state.join.add(restored.begin(), static_cast<size_t>(restored.capacity));
    result.declined = state.declined;
    result.notChosen = state.notChosen;
    if (!state.join.wholeDone()) {
        if (context.line != nullptr)
            context.line->print(" piece %u of %s\n", trailer.piece.index, printableName(state.join.wholeName()).c_str());
        return result;
    }
    const uint64_t wholeLength = state.join.wholeLength();
    const std::string wrong = state.join.finishWhole();
    if (!wrong.empty()) {
        state.output.reset();
        fatalError<ErrorText::damagedPieces>(archiveName.c_str(), wrong.c_str());
    }
    if (state.output) {
        RestoreFile& output = *state.output;
        const EntryHeader& header = start.header;
        setLastWriteTime(output.descriptor(), fromDosDateTime({header.dosTime, header.dosDate}));
        applyAttributes(output.descriptor(), header.attributes);
        if (trailer.hasTime)
            setLastWriteTimeNanoseconds(output.descriptor(), trailer.timeNanoseconds);
        if (trailer.hasMode)
            applyUnixMode(output.descriptor(), trailer.mode, header.attributes);
        output.close();
        moveRestoredFileIntoPlace(output);
        state.output.reset();
        result.written = true;
        result.length = wholeLength;
    }
    if (context.line != nullptr)
        context.line->print(" last piece: %s %s\n", printableName(state.join.wholeName()).c_str(),
                            result.written ? groupedCount(wholeLength).c_str()
                                           : (state.notChosen ? "not chosen" : "not overwritten"));
    return result;
}

}  // namespace

RestoredEntry decodeEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                          const RestoreHooks& hooks) {
    const long entryStart = std::ftell(archive) - 4;  // the magic was read already
    EntryStart start = readEntryStart(context, archive, archiveName, hooks.entryNumber);
    const EntryHeader& header = start.header;
    const std::string& name = start.name;
    const std::string shownName = printableName(name);
    if (context.line != nullptr) {
        context.line->write("\b");
        context.line->print("%s: |", shownName.c_str());
    }

    // Where the file goes is known only once the trick chain has read its
    // bytes from the header stream (the folder comes after them), so the
    // entry is decoded before the output is looked at.
    EntryTrailer trailer;
    BufferPtr restored = decodeEntryData(context, archive, start, trailer, nullptr, hooks.entryNumber);
    RestoredEntry result;
    result.length = static_cast<uint64_t>(restored->capacity);
    // A damaged entry is refused before an existing file is asked about or
    // replaced; data that fail their checksum never reach the file's name.
    checkDecodedEntry(start, *restored, trailer, archive, archiveName, hooks.entryNumber);
    if (hooks.pieces != nullptr && (trailer.hasPiece || hooks.pieces->join.inWhole()))
        return restorePiece(context, hooks, start, trailer, *restored, archiveName);
    RestorePlace place;
    if (hooks.place) {
        place = hooks.place(name, trailer.hasFolder, trailer.folder, trailer.folderStamps);
    } else {
        place.folder = openFolder(".");
        if (!place.folder.isOpen())
            fatalSystemError<ErrorText::cantOpenFile>(errno, shownName.c_str());
        place.name = name;
        place.shownPath = name;
    }
    if (!place.folder.isOpen()) {
        result.notChosen = true;
        if (context.line != nullptr)
            context.line->write(" not chosen\n");
        return result;
    }
    // From here on the folder is used through its descriptor only: its path
    // may have been swapped for a link since it was checked.
    const int folder = place.folder.descriptor();
    const std::string& path = place.shownPath;
    // An entry named like the archive it is read from would replace the
    // archive while it is being read (and -d would then delete the restored
    // file): it is skipped, and the archive is kept.
    if (isSameFileAt(folder, place.name, fileno(archive))) {
        reportSkipped(path, "not restored: it is the archive being read");
        result.declined = true;
        if (context.line != nullptr)
            context.line->write(" not restored\n");
        return result;
    }
    if (hooks.claim)
        hooks.claim(path);
    struct stat existing;
    if (fstatat(folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // A directory cannot be replaced by a file: nothing of this entry could be restored.
        if (S_ISDIR(existing.st_mode))
            fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(path).c_str());
        if (!(hooks.askOverwrite ? hooks.askOverwrite(path) : askOverwrite(path))) {
            result.declined = true;
            if (context.line != nullptr)
                context.line->write(overwriteAnswer() == OverwriteAnswer::No ? " not overwritten (-n)\n"
                                                                              : " not overwritten\n");
            return result;
        }
    }
    // The output exists only as a temporary until it is complete; an existing
    // file of the name stays as it was until the rename replaces it. Its times
    // and mode are set through its descriptor, before it is closed.
    RestoreFile output(place);
    output.write(restored->begin(), static_cast<size_t>(restored->capacity));
    setLastWriteTime(output.descriptor(), fromDosDateTime({header.dosTime, header.dosDate}));
    applyAttributes(output.descriptor(), header.attributes);
    // The trailer's exact time and Unix mode refine what the DOS fields gave.
    if (trailer.hasTime)
        setLastWriteTimeNanoseconds(output.descriptor(), trailer.timeNanoseconds);
    if (trailer.hasMode)
        applyUnixMode(output.descriptor(), trailer.mode, header.attributes);
    output.close();
    moveRestoredFileIntoPlace(output);
    result.written = true;
    if (context.line != nullptr) {
        const long entryEnd = std::ftell(archive);
        if (entryStart >= 0 && entryEnd > entryStart)
            context.line->print(" %s ->", groupedCount(static_cast<uint64_t>(entryEnd - entryStart)).c_str());
        context.line->print(" %s\n", groupedCount(result.length).c_str());
    }
    return result;
}
