// Coding one file as an archive entry, with one trick or the best of every candidate (-a).
#include "app/archive/archive_entry.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/archive/dos_time.h"
#include "app/archive/link_entries.h"
#include "app/archive/entry_streams.h"
#include "app/archive/piece_coding.h"
#include "app/archive/stored_name.h"
#include "app/coding/auto_choice.h"
#include "app/coding/candidate_jobs.h"
#include "app/coding/engine_shelf.h"
#include "app/coding/stream_list.h"
#include "app/files/regular_file.h"
#include "app/files/source_snapshot.h"
#include "app/run/live_progress.h"
#include "app/run/run_report.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "tricks/coding_context.h"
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

struct ListGuard {
    StreamBuffer* list = nullptr;
    ~ListGuard() { destroyStreamList(list); }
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
    ~TrickedEntry() { destroyStreamList(list); }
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
        // The data streams' coded length is set once they are coded (encodeEntryStreams).
        records.hasIndex = true;
        records.dataLength = 0;
        putTrailer(headerGuard.list, records);
    }
    StreamBuffer* headerStream = headerGuard.release();
    headerStream->trimAndRewind();
    headerStream->next = dataGuard.release();
    return headerStream;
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
        own.progress = nullptr;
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
        // Each candidate's marks are kept on a line of its own; only the winner's are shown.
        // A coding without a line of its own (a piece on a worker) passes its
        // live progress on to the figure its caller shows.
        LineProgress progress(marks.line(i), showsLiveProgress(context));
        MarksOnLine forwarded(marks.line(i), context.progress);
        CodingContext own = context;
        own.line = marks.line(i);
        own.progress = context.line == nullptr && showsLiveProgress(context) ? static_cast<StreamProgress*>(&forwarded)
                                                                               : &progress;
        try {
            StreamBuffer* list = lists[i]->list;
            lists[i]->list = nullptr;
            encodeEntryStreams(own, list, coded[i]);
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
            repeated = repeated || sameStreamLists(lists[i]->list, lists[j]->list);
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
    quiet.progress = nullptr;
    StreamBuffer* headerStream = applyTrick(quiet, header, name, "0", data, trailer);
    BufferPtr stored(headerStream->next);
    headerStream->next = nullptr;
    const uint32_t length = static_cast<uint32_t>(stored->capacity);
    StreamBuffer* sealed = sealedHeaderStream(headerStream, 5 + static_cast<uint64_t>(length));
    if (sealed != nullptr) {
        delete headerStream;
        headerStream = sealed;
    }
    encodeStreamList(quiet, headerStream, out);
    out.push_back(0xFF);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), stored->begin(), stored->begin() + length);
}

}  // namespace

void encodeEntryBytes(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry, SourceSnapshot* source) {
    if (file.kind != EntryKind::file) {
        encodeOtherEntry(context, file, settings, entry);
        return;
    }
    // Never a FIFO, a device or a directory that took the file's place since it was listed.
    FILE* opened = nullptr;
    try {
        opened = openRegularForReading(file.path);
    } catch (const FatalError& error) {
        if (error.kind() != ErrorKind::inputOutput)
            throw;
        throw UnreadableSource(error);
    }
    StreamBuffer* loaded = nullptr;
    // The trailer's Unix mode and exact time come from the open source.
    EntryTrailer stamp;
    try {
        loaded = loadFile(opened, file.path.c_str());
        stamp.hasMode = stamp.hasTime = readUnixStamp(fileno(opened), stamp.mode, stamp.timeNanoseconds);
        if (source != nullptr)
            source->take(fileno(opened), file.path);
    } catch (const FatalError& error) {
        delete loaded;
        std::fclose(opened);
        if (error.kind() != ErrorKind::inputOutput)
            throw;
        throw UnreadableSource(error);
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
    trailer.hasHardLink = unixStamp.hasHardLink;
    trailer.hardLinkPath = unixStamp.hardLinkPath;
    trailer.symbolicLink = unixStamp.symbolicLink;
    trailer.folderEntry = unixStamp.folderEntry;
    const std::string note = otherEntryNote(trailer, *data);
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
    // The arena is had before the entry's line starts, and stays with the engine for its streams.
    EngineInUse engines(context, EngineInUse::shelf);
    {
        EngineLease lease(*context.engines);
        if (!lease.engine().holdArena(settings.megabytes))
            fatalError<ErrorText::outOfMemory>();
    }
    if (context.line != nullptr)
        context.line->print("%s: ", printableName(file.folder.empty() ? name : file.folder + "/" + name).c_str());

    trailer.hasChecksum = true;
    trailer.checksum = dataChecksum(data->begin(), static_cast<size_t>(data->capacity));
    trailer.hasFolder = !file.folder.empty();
    trailer.folder = file.folder;
    trailer.folderStamps = file.folderStamps;
    const EntryTrailer* trailerToWrite = settings.trailer ? &trailer : nullptr;

    entry.clear();
    for (int shift = 0; shift < 32; shift += 8)
        entry.push_back(static_cast<uint8_t>(kEntryMagic >> shift));
    if (settings.autoTrick && settings.autoEffort != 0) {
        // Each candidate states its order in its own header.
        const CandidateBuilder build = [&](CodingContext& own, const EntryChoice& choice, const StreamBuffer* sample) {
            EntryHeader candidateHeader = header;
            candidateHeader.modelWord = packModelWord(settings.megabytes, choice.order);
            return applyTrick(own, candidateHeader, name, choice.trickText.c_str(),
                              copyOf(sample != nullptr ? sample : data.get()), trailerToWrite);
        };
        const EntryChoice chosen = encodeAutoChoice(context, *data, build, encodeEntryStreams, settings.autoEffort, entry);
        // As with -t: a small file whose entry comes out longer than the
        // plain entry with the data stored is written that way (with the
        // chosen order in its header, as -t with that -o writes it).
        if (data->capacity <= kPlainChoiceLength) {
            EntryHeader chosenHeader = header;
            chosenHeader.modelWord = packModelWord(settings.megabytes, chosen.order);
            std::vector<uint8_t> plain(entry.begin(), entry.begin() + 4);
            encodeStoredEntry(context, chosenHeader, name, copyOf(data.get()), trailerToWrite, plain);
            if (plain.size() < entry.size())
                entry.swap(plain);
        }
        if (context.line != nullptr)
            context.line->print(" (%s)", describeChoice(chosen).c_str());
    } else if (settings.autoTrick) {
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
        encodeEntryStreams(context, list, entry);
        if (kept != nullptr) {
            std::vector<uint8_t> plain(entry.begin(), entry.begin() + 4);
            encodeStoredEntry(context, header, name, kept.release(), trailerToWrite, plain);
            if (plain.size() < entry.size())
                entry.swap(plain);
        }
    }
    if (context.line != nullptr)
        context.line->write(note + sizeSummary(header.fileLength, entry.size()) + "\n");
}
