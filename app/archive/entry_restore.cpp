// Restoring entries: each decided in archive order from its header stream, decoded (on the workers where its
// index record locates it), and written in archive order, atomically, with the file's times and mode.
#include "app/archive/entry_restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <map>
#include <set>
#include <memory>

#include "app/archive/archive_reader.h"
#include "app/archive/dos_time.h"
#include "app/coding/engine_shelf.h"
#include "app/archive/entry_damage.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/entry_index.h"
#include "app/archive/link_entries.h"
#include "app/archive/link_restore.h"
#include "app/archive/stored_versions.h"
#include "app/coding/engine_shelf.h"
#include "app/archive/entry_decoder.h"
#include "app/run/overwrite_answer.h"
#include "app/archive/piece_coding.h"
#include "app/files/safe_path.h"
#include "app/run/live_progress.h"
#include "app/run/run_report.h"
#include "app/run/run_state.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "tricks/coding_context.h"

namespace {

// The last steps of a restored file: its times and mode set through its
// descriptor (the DOS fields first, then the trailer's exact time and Unix
// mode, which refine them), closed, and renamed into place.
void finishRestore(RestoreFile& output, const EntryHeader& header, const EntryTrailer& trailer) {
    setLastWriteTime(output.descriptor(), fromDosDateTime({header.dosTime, header.dosDate}));
    applyAttributes(output.descriptor(), header.attributes);
    if (trailer.hasTime)
        setLastWriteTimeNanoseconds(output.descriptor(), trailer.timeNanoseconds);
    if (trailer.hasMode)
        applyUnixMode(output.descriptor(), trailer.mode, header.attributes);
    output.close();
    moveRestoredFileIntoPlace(output);
}

constexpr size_t kNoJob = SIZE_MAX;

// One entry of an archive on its way: what was decided from its header
// stream, and its data once decoded.
struct PendingEntry {
    uint32_t number = 0;
    int64_t entryStart = 0;  // the offset of its magic
    int64_t entryEnd = 0;    // the offset after its last byte
    EntryStart start;
    std::unique_ptr<DecodedEntry> decoded;
    ConsoleLine* line = nullptr;
    size_t lineIndex = 0;
    std::unique_ptr<LineProgress> progress;  // its marks on its own line
    bool write = false;    // its data are written (a file, or a piece into its whole)
    RestorePlace place;    // where a file that is written goes
    std::string lineEnd;   // the end of its line when nothing is written
    RestoredEntry result;
    std::shared_ptr<WholeRestore> whole;  // a piece: the whole it belongs to
    bool done = false;  // restored already as it was decided (a link or folder entry)
    // Decoding on a worker, from a copy of its data streams.
    std::vector<uint8_t> bytes;
    size_t job = kNoJob;
    uint64_t reserved = 0;
};

// The entries of one archive between their decisions and their commit: the
// decisions and the commits run on the archive's thread, in archive order;
// the decoding of located entries that are written runs as jobs.
class RestorePipeline {
public:
    RestorePipeline(CodingContext& context, const std::string& archiveName, const RestoreHooks& hooks,
                    PieceRestore* pieces, const std::map<std::string, uint32_t>* newest = nullptr)
        : context_(context),
          archiveName_(archiveName),
          hooks_(hooks),
          pieces_(pieces),
          newest_(newest),
          lines_(context.line, 0, context.line == nullptr),
          limit_(parallel(context) ? context.pool->threads() : 1),
          group_(parallel(context) ? context.pool : nullptr, JobGroup::Level::inner, JobGroup::Waiter::helps,
                 context.cancelled) {}
    ~RestorePipeline() {
        group_.cancelAndWait();
        for (std::unique_ptr<PendingEntry>& entry : pending_)
            releaseBudget(*entry);
    }

    // Reads, decides and starts the entry just after a magic in `archive`.
    // A failure is thrown once the entries before it are committed.
    void add(FILE* archive, uint32_t number);
    // Commits every entry; throws the first failure in archive order.
    void finish() { drain(); }

    uint32_t files = 0;
    uint64_t bytes = 0;
    bool complete = true;
    RestoredEntry last;  // what became of the last entry committed

private:
    // Entries are decoded on other threads only with workers and an engine for each.
    static bool parallel(const CodingContext& context) {
        return context.pool != nullptr && !context.pool->isSerial() && context.engines != nullptr;
    }
    void decide(PendingEntry& entry, FILE* archive);
    void decidePiece(PendingEntry& entry, const EntryTrailer& trailer, FILE* archive);
    // Where a whole or a file goes, and whether it is written: false when it
    // is not chosen or declined (with the line's end).
    bool placeAndAsk(const std::string& name, const EntryTrailer& trailer, FILE* archive, RestorePlace& place,
                     std::string& lineEnd, RestoredEntry& result);
    // "" when the version of `path` that entry `number` holds is the one
    // restored; else the end of its line.
    std::string passedOver(const std::string& path, uint32_t number);
    void startData(PendingEntry& entry, FILE* archive);
    void decodeHere(PendingEntry& entry, FILE* archive);
    void commit(PendingEntry& entry);
    void commitPiece(PendingEntry& entry);
    void commitReady();
    // Commits everything pending (waiting for its decoding).
    void drain();
    void waitForFront();
    void releaseBudget(PendingEntry& entry) {
        if (entry.reserved != 0 && context_.budget != nullptr)
            context_.budget->release(entry.reserved);
        entry.reserved = 0;
    }
    CodingContext entryContext(const PendingEntry& entry) const {
        CodingContext own = context_;
        own.line = entry.line;
        own.progress = entry.progress.get();
        return own;
    }
    size_t holding() const {
        size_t count = 0;
        for (const std::unique_ptr<PendingEntry>& entry : pending_)
            count += entry->job != kNoJob ? 1 : 0;
        return count;
    }
    bool pendingPath(const std::string& path) const {
        for (const std::unique_ptr<PendingEntry>& entry : pending_)
            if (entry->write && entry->place.shownPath == path)
                return true;
        return false;
    }

    CodingContext& context_;
    const std::string& archiveName_;
    const RestoreHooks& hooks_;
    PieceRestore* pieces_;
    const std::map<std::string, uint32_t>* newest_;  // the newest version's entry of each path, when known
    std::map<std::string, uint32_t> seen_;           // the versions of each path met so far
    std::set<std::string> restoredHere_;             // the paths this archive restores
    LineSequence lines_;
    size_t limit_ = 1;
    std::deque<std::unique_ptr<PendingEntry>> pending_;
    // Last, so that its jobs stop before the entries they fill go.
    JobGroup group_;
};

void RestorePipeline::add(FILE* archive, uint32_t number) {
    std::unique_ptr<PendingEntry> owned(new PendingEntry);
    PendingEntry& entry = *owned;
    entry.number = number;
    entry.line = lines_.add();
    entry.lineIndex = lines_.size() - 1;
    entry.progress.reset(new LineProgress(entry.line, showsLiveProgress(context_)));
    try {
        entry.entryStart = static_cast<int64_t>(std::ftell(archive)) - 4;  // the magic was read already
        CodingContext own = entryContext(entry);
        entry.start = readEntryStart(own, archive, archiveName_, number);
        entry.line->write("\b");
        // The stored path (folder and name) where a trusted trailer gives the folder this early.
        const EntryStart& start = entry.start;
        const bool withFolder = start.closed && start.trailer.hasFolder;
        entry.line->print("%s: |",
                          printableName(withFolder ? start.trailer.folder + "/" + start.name : start.name).c_str());
        decide(entry, archive);
        startData(entry, archive);
        entry.entryEnd = static_cast<int64_t>(std::ftell(archive));
    } catch (...) {
        // What was decided before this entry is written first, as a serial run would.
        drain();
        throw;
    }
    pending_.push_back(std::move(owned));
    commitReady();
    while (holding() > limit_)
        waitForFront();
}

void RestorePipeline::decide(PendingEntry& entry, FILE* archive) {
    // Where the file goes is known from a trusted trailer before the data are
    // decoded; without one only once the trick chain has read its bytes from
    // the header stream (the folder comes after them), so such an entry is
    // decoded first, and a damaged one is refused before anything is asked.
    if (!entry.start.closed)
        decodeHere(entry, archive);
    const EntryTrailer& trailer = entry.decoded ? entry.decoded->trailer : entry.start.trailer;
    // A folder that would lead out of the target (absolute, "..") is damage: nothing of the entry is written.
    if (trailer.hasFolder && !isSafeFolderPath(trailer.folder)) {
        drain();
        entryDamage<ErrorText::unsafeFolder>(archiveName_, entry.number, trailer.folder + "/" + entry.start.name,
                                             printableName(trailer.folder).c_str());
    }
    if (pieces_ != nullptr && (trailer.hasPiece || pieces_->join.inWhole())) {
        decidePiece(entry, trailer, archive);
        return;
    }
    // A link or folder entry (tiny) is restored in turn, once every entry before
    // it is: a hard link refers to a file an earlier entry restored.
    if (isOtherEntry(trailer)) {
        drain();
        if (!entry.decoded)
            decodeHere(entry, archive);
        CodingContext own = entryContext(entry);
        entry.result = restoreOtherEntry(own, hooks_, *entry.decoded, archiveName_, archive);
        entry.done = true;
        return;
    }
    const std::string older = passedOver(storedVersionPath(entry.start.name, trailer), entry.number);
    if (!older.empty()) {
        entry.result.notChosen = true;
        entry.lineEnd = " " + older + "\n";
        return;
    }
    entry.write = placeAndAsk(entry.start.name, trailer, archive, entry.place, entry.lineEnd, entry.result);
    if (entry.write)
        restoredHere_.insert(entry.place.shownPath);
}

std::string RestorePipeline::passedOver(const std::string& path, uint32_t number) {
    const uint32_t occurrence = ++seen_[path];
    if (hooks_.version > 0)
        return occurrence == hooks_.version ? "" : "version " + std::to_string(occurrence) + ", not restored";
    if (newest_ == nullptr)
        return "";
    const auto found = newest_->find(path);
    return found == newest_->end() || found->second == number ? "" : "older version, not restored";
}

bool RestorePipeline::placeAndAsk(const std::string& name, const EntryTrailer& trailer, FILE* archive,
                                  RestorePlace& place, std::string& lineEnd, RestoredEntry& result) {
    if (hooks_.place) {
        place = hooks_.place(name, trailer.hasFolder, trailer.folder, trailer.folderStamps);
    } else {
        place.folder = openFolder(".");
        if (!place.folder.isOpen())
            fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(name).c_str());
        place.name = name;
        place.shownPath = name;
    }
    if (!place.folder.isOpen()) {
        result.notChosen = true;
        lineEnd = " not chosen\n";
        return false;
    }
    // From here on the folder is used through its descriptor only: its path
    // may have been swapped for a link since it was checked.
    const int folder = place.folder.descriptor();
    const std::string& path = place.shownPath;
    // An entry named like the archive it is read from would replace the
    // archive while it is being read (and -d would then delete the restored
    // file): it is skipped, and the archive is kept.
    if (isSameFileAt(folder, place.name, fileno(archive))) {
        drain();
        hooks_.run->skips.skipped(path, "not restored: it is the archive being read");
        result.declined = true;
        lineEnd = " not restored\n";
        return false;
    }
    if (hooks_.claim)
        hooks_.claim(path);
    // A file of this archive still on its way to the same path comes first;
    // a later version of it then replaces it without asking.
    if (pendingPath(path))
        drain();
    if (restoredHere_.count(path) != 0)
        return true;
    struct stat existing;
    if (fstatat(folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    // A directory cannot be replaced by a file: nothing of this entry could be restored.
    if (S_ISDIR(existing.st_mode)) {
        drain();
        fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(path).c_str());
    }
    // The question comes after every line before it, as in a serial run.
    if (hooks_.run->overwrite.standing() == OverwriteAnswer::Ask)
        drain();
    if (hooks_.askOverwrite ? hooks_.askOverwrite(path) : hooks_.run->overwrite.ask(path))
        return true;
    result.declined = true;
    lineEnd = hooks_.run->overwrite.standing() == OverwriteAnswer::No ? " not overwritten (-n)\n" : " not overwritten\n";
    return false;
}

// A piece of a whole: its place in the run of pieces is checked now; the
// first piece decides where the whole goes (and asks about an existing file).
void RestorePipeline::decidePiece(PendingEntry& entry, const EntryTrailer& trailer, FILE* archive) {
    PieceRestore& state = *pieces_;
    const std::string problem = state.join.accept(trailer, entry.start.name);
    if (!problem.empty()) {
        drain();
        fatalError<ErrorText::damagedPieces>(archiveName_.c_str(), problem.c_str());
    }
    if (trailer.piece.index == 1) {
        state.whole = std::make_shared<WholeRestore>();
        WholeRestore& whole = *state.whole;
        RestorePlace place;
        std::string ignored;
        RestoredEntry result;
        whole.passedOver = passedOver(storedVersionPath(entry.start.name, trailer), entry.number);
        if (!whole.passedOver.empty()) {
            whole.notChosen = true;
        } else {
            if (placeAndAsk(state.join.wholeName(), trailer, archive, place, ignored, result)) {
                restoredHere_.insert(place.shownPath);
                whole.output.reset(new RestoreFile(place));
            }
            whole.declined = result.declined;
            whole.notChosen = result.notChosen;
        }
    }
    entry.whole = state.whole;
    entry.write = entry.whole->output != nullptr;
    entry.result.declined = entry.whole->declined;
    entry.result.notChosen = entry.whole->notChosen;
    state.join.addUnread(entry.start.header.fileLength);
    if (state.join.wholeDone()) {
        const std::string wrong = state.join.finishWhole();
        if (!wrong.empty()) {
            drain();
            fatalError<ErrorText::damagedPieces>(archiveName_.c_str(), wrong.c_str());
        }
        state.whole.reset();
    }
}

void RestorePipeline::decodeHere(PendingEntry& entry, FILE* archive) {
    CodingContext own = entryContext(entry);
    entry.decoded.reset(
        new DecodedEntry(decodeStartedEntry(own, archive, archiveName_, entry.number, entry.start, true)));
}

void RestorePipeline::startData(PendingEntry& entry, FILE* archive) {
    if (entry.decoded)
        return;
    EntryDataSpan span;
    const bool located = locateEntryData(entry.start, archive, span);
    if (!entry.write) {
        // Not written: stepped over where the index allows, else decoded (and checked) and dropped.
        if (located && skipEntryData(archive, span))
            return;
        decodeHere(entry, archive);
        return;
    }
    if (!located) {
        decodeHere(entry, archive);
        return;
    }
    // Decoded from a copy of its data streams, the same way with one worker or many.
    const uint64_t restored = entry.start.header.fileLength;
    const uint32_t megabytes = ((entry.start.header.modelWord & 0x1FFu) + 1) * 48;
    const int32_t order = (entry.start.header.modelWord >> 9) + 2;
    const uint64_t need = streamMemoryBound(restored, megabytes, order) + restored + span.length;
    if (context_.budget != nullptr) {
        while (!pending_.empty() && holding() > 0 && !context_.budget->tryReserve(need))
            waitForFront();
        if (holding() == 0)
            context_.budget->reserve(need);
        entry.reserved = need;
    }
    entry.bytes.resize(static_cast<size_t>(span.length));
    if (std::fread(entry.bytes.data(), 1, entry.bytes.size(), archive) != entry.bytes.size())
        fatalSystemError<ErrorText::readWrite>(errno, printableName(archiveName_).c_str());
    PendingEntry* target = &entry;
    entry.job = group_.submit([this, target](const std::atomic<bool>& cancelled) {
        PendingEntry& work = *target;
        CodingContext own = entryContext(work);
        own.cancelled = &cancelled;
        // On a worker with an engine of its own; without workers here, with this thread's.
        std::unique_ptr<EngineLease> lease;
        if (parallel(context_)) {
            lease.reset(new EngineLease(*context_.engines));
            own.engine = &lease->engine();
        }
        FILE* memory = fmemopen(work.bytes.data(), work.bytes.size(), "rb");
        if (memory == nullptr)
            fatalSystemError<ErrorText::readWrite>(errno, printableName(archiveName_).c_str());
        try {
            work.decoded.reset(
                new DecodedEntry(decodeStartedEntry(own, memory, archiveName_, work.number, work.start, true)));
        } catch (...) {
            std::fclose(memory);
            throw;
        }
        std::fclose(memory);
        std::vector<uint8_t>().swap(work.bytes);
    });
}

void RestorePipeline::commit(PendingEntry& entry) {
    if (entry.job != kNoJob)
        group_.rethrowIfFailed(entry.job);
    entry.job = kNoJob;
    releaseBudget(entry);
    ConsoleLine* line = entry.line;
    if (entry.done) {
        // Restored and its line written as it was decided.
    } else if (entry.whole) {
        commitPiece(entry);
    } else if (!entry.write) {
        line->write(entry.lineEnd);
    } else {
        // The output exists only as a temporary until it is complete; an
        // existing file of the name stays as it was until the rename replaces
        // it. Its times and mode are set through its descriptor, before it is closed.
        const StreamBuffer& restored = *entry.decoded->data;
        RestoreFile output(entry.place);
        output.write(restored.begin(), static_cast<size_t>(restored.capacity));
        finishRestore(output, entry.decoded->header, entry.decoded->trailer);
        entry.result.written = true;
        if (hooks_.links != nullptr)
            hooks_.links->noteFile(entry.decoded->trailer, entry.decoded->name, entry.place);
        entry.result.length = static_cast<uint64_t>(restored.capacity);
        if (entry.entryEnd > entry.entryStart && entry.entryStart >= 0)
            line->print(" %s ->", groupedCount(static_cast<uint64_t>(entry.entryEnd - entry.entryStart)).c_str());
        line->print(" %s\n", groupedCount(entry.result.length).c_str());
    }
    if (entry.result.written) {
        ++files;
        bytes += entry.result.length;
    }
    if (entry.result.declined || entry.result.notChosen)
        complete = false;
    entry.decoded.reset();
    last = entry.result;
    lines_.finish(entry.lineIndex);
}

// A piece's data go into its whole's file; the last piece, once the whole's
// length and CRC-32 agree, puts the whole into place with its stamps.
void RestorePipeline::commitPiece(PendingEntry& entry) {
    WholeRestore& whole = *entry.whole;
    const EntryTrailer& trailer = entry.decoded ? entry.decoded->trailer : entry.start.trailer;
    const std::string problem = whole.join.accept(trailer, entry.start.name);
    if (!problem.empty())
        fatalError<ErrorText::damagedPieces>(archiveName_.c_str(), problem.c_str());
    if (entry.decoded) {
        const StreamBuffer& restored = *entry.decoded->data;
        if (whole.output)
            whole.output->write(restored.begin(), static_cast<size_t>(restored.capacity));
        whole.join.add(restored.begin(), static_cast<size_t>(restored.capacity));
    } else {
        whole.join.addUnread(entry.start.header.fileLength);
    }
    ConsoleLine* line = entry.line;
    if (!whole.join.wholeDone()) {
        line->print(" piece %u of %s\n", trailer.piece.index, printableName(whole.join.wholeName()).c_str());
        return;
    }
    const uint64_t wholeLength = whole.join.wholeLength();
    const std::string wrong = whole.join.finishWhole();
    if (!wrong.empty()) {
        whole.output.reset();
        fatalError<ErrorText::damagedPieces>(archiveName_.c_str(), wrong.c_str());
    }
    if (whole.output) {
        finishRestore(*whole.output, entry.start.header, trailer);
        whole.output.reset();
        entry.result.written = true;
        entry.result.length = wholeLength;
    }
    line->print(" last piece: %s %s\n", printableName(whole.join.wholeName()).c_str(),
                entry.result.written ? groupedCount(wholeLength).c_str()
                                     : !whole.passedOver.empty() ? whole.passedOver.c_str()
                                     : (whole.notChosen ? "not chosen" : "not overwritten"));
}

void RestorePipeline::commitReady() {
    while (!pending_.empty()) {
        PendingEntry& front = *pending_.front();
        if (front.job != kNoJob && !group_.finished(front.job))
            return;
        commit(front);
        pending_.pop_front();
    }
}

void RestorePipeline::waitForFront() {
    commitReady();
    while (!pending_.empty() && pending_.front()->job != kNoJob && !group_.finished(pending_.front()->job)) {
        size_t unfinished = 0;
        for (const std::unique_ptr<PendingEntry>& entry : pending_)
            if (entry->job != kNoJob && !group_.finished(entry->job))
                ++unfinished;
        group_.waitUntilAtMost(unfinished - 1);
    }
    commitReady();
}

void RestorePipeline::drain() {
    while (!pending_.empty())
        waitForFront();
}

}  // namespace

RestoredEntry decodeEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                          const RestoreHooks& hooks) {
    EngineInUse engine(context, EngineInUse::engine);
    CodingContext serial = context;
    serial.pool = nullptr;
    RestorePipeline pipeline(serial, archiveName, hooks, hooks.pieces);
    pipeline.add(archive, hooks.entryNumber);
    pipeline.finish();
    return pipeline.last;
}

ArchiveRestored restoreArchive(CodingContext& context, ArchiveReader& reader, RestoreHooks hooks) {
    EngineInUse engine(context, EngineInUse::engine);
    PieceRestore pieces;
    // Hard links refer to files restored from earlier entries of the same archive.
    LinkRestore links;
    if (hooks.links == nullptr)
        hooks.links = &links;
    ArchiveRestored result;
    // The newest version of each path, from a walk over the header streams
    // first (unknown when an entry lacks the index record, or the walk meets damage).
    std::map<std::string, uint32_t> newest;
    bool known = false;
    if (hooks.version == 0) {
        reader.setWarnings(false);
        try {
            std::vector<StoredVersion> versions;
            known = readStoredVersions(context, reader, false, versions);
            newest = newestVersions(versions);
        } catch (const FatalError& error) {
            if (error.kind() == ErrorKind::userBreak || error.kind() == ErrorKind::cancelled)
                throw;
            known = false;
        }
        reader.setWarnings(true);
        reader.rewind();
    }
    {
        RestorePipeline pipeline(context, reader.path(), hooks, &pieces, known ? &newest : nullptr);
        for (;;) {
            bool more = false;
            try {
                more = reader.nextEntry();
            } catch (...) {
                // What lies between the entries is damage only after the entries before it are written.
                pipeline.finish();
                throw;
            }
            if (!more)
                break;
            hooks.entryNumber = reader.entryNumber();
            pipeline.add(reader.file(), reader.entryNumber());
        }
        pipeline.finish();
        result.files = pipeline.files;
        result.bytes = pipeline.bytes;
        result.complete = pipeline.complete;
    }
    const std::string open = pieces.join.checkClosed();
    if (!open.empty())
        fatalError<ErrorText::damagedPieces>(reader.path().c_str(), open.c_str());
    return result;
}
