// The program's top level: banner, usage, file list, and the per-file work spread over the workers.
#include "app/cli/driver.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_listing.h"
#include "app/archive/archive_reader.h"
#include "app/archive/archive_writer.h"
#include "app/run/chosen_entries.h"
#include "app/archive/entry_verification.h"
#include "app/archive/link_entries.h"
#include "app/archive/link_restore.h"
#include "app/archive/piece_coding.h"
#include "app/archive/stored_name.h"
#include "app/archive/update_check.h"
#include "app/cli/command_line.h"
#include "app/cli/run_archives.h"
#include "app/cli/stream_run.h"
#include "app/cli/usage_text.h"
#include "app/coding/auto_choice.h"
#include "app/coding/engine_shelf.h"
#include "app/files/file_identity.h"
#include "app/files/folder_walk.h"
#include "app/files/platform_files.h"
#include "app/files/restore_file.h"
#include "app/files/restore_target.h"
#include "app/files/source_snapshot.h"
#include "app/run/entry_rollback.h"
#include "app/run/live_progress.h"
#include "app/run/overwrite_answer.h"
#include "app/run/run_report.h"
#include "app/run/run_state.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/open_file.h"
#include "base/platform_memory.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/trick_table.h"
#include "tricks/trick_text.h"

namespace {

// Memory one file's coding may touch: the file, and for each trick it is
// coded with (every candidate with -a(0)) the trick's working copies and the
// models of its streams. The -a choice holds one candidate at a time here;
// the others it runs at once reserve their own memory.
uint64_t entryMemoryBound(uint64_t size, const EntrySettings& settings) {
    if (settings.autoTrick && settings.autoEffort != 0)
        return size + autoChoiceMemory(size, settings.megabytes);
    std::vector<int> tricks = autoTrickCandidates();
    if (!settings.autoTrick)
        tricks.assign(1, settings.trickText != nullptr ? readTrickText(settings.trickText).number : kTrickNone);
    const uint64_t models = streamMemoryBound(size, settings.megabytes, settings.modelOrder);
    uint64_t bound = size;
    for (int number : tricks) {
        // An unknown trick stops the run before anything is coded.
        const TrickRecord* trick = findTrick(number);
        bound += (trick != nullptr ? trick->workingCopies : 0) * size + models;
    }
    return bound;
}

// One file or archive of the run and what became of it.
struct WorkItem {
    FileListEntry file;
    std::string archivePath;     // encoding: where the entry goes
    std::vector<uint8_t> entry;  // encoding: the finished entry
    bool skipped = false;        // nothing to do (declined, or the file is its archive)
    bool upToDate = false;       // encoding with -u: the archive holds the file as it is
    bool unreadable = false;     // encoding: the source could not be opened or read (reported; no entry)
    bool replaceArchive = false; // encoding: the entry replaces an existing archive the user let go
    bool complete = true;        // decoding: false when the user declined a file
    uint64_t bytesIn = 0;        // encoding: the file; decoding: the archive
    uint64_t bytesOut = 0;       // encoding: the entry; decoding: the restored files
    uint32_t files = 0;          // files encoded or restored
    bool done = false;
    std::exception_ptr error;    // what the item's job threw; null when it succeeded
    uint64_t reserved = 0;
    FILE* heldArchive = nullptr;  // decoding with -d: the archive, locked until it is deleted
    std::shared_ptr<SourceSnapshot> source;  // encoding with -d: the file as it was read
};

// Runs the items' jobs on the pool and finishes them in list order: `commit`
// runs on the main thread for each item once it and every item before it are
// done. The first failure in list order ends the run after the items before it
// were committed; the items after it are cancelled and never committed. Calls
// that a job needs made on the main thread (the overwrite questions) are
// answered while the main thread waits.
class OrderedRun {
public:
    using Job = std::function<void(WorkItem&, ConsoleLine*, const std::atomic<bool>& cancelled)>;
    using Commit = std::function<void(WorkItem&)>;

    OrderedRun(WorkerPool& pool, std::vector<WorkItem>& items, Commit commit)
        : pool_(pool),
          items_(items),
          commit_(std::move(commit)),
          lines_(nullptr, items.size()),
          jobOf_(items.size(), kNoJob),
          group_(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly) {}

    LineSequence& lines() { return lines_; }

    // Starts item i's job (at once, on a serial pool), after committing what can be.
    void start(size_t i, const Job& job) {
        jobOf_[i] = group_.submit([this, i, job](const std::atomic<bool>& cancelled) {
            job(items_[i], lines_.line(i), cancelled);
            // A failed item's line stays unfinished: nothing after it is shown.
            lines_.finish(i);
        });
        commitReady();
    }

    // An item that needs no job: its line is finished at once.
    void skip(size_t i) {
        items_[i].skipped = true;
        lines_.finish(i);
    }

    // Waits until fewer than `limit` jobs run (0: until none does), then commits what can be.
    void waitBelow(size_t limit) {
        group_.waitUntilAtMost(limit == 0 ? 0 : limit - 1);
        commitReady();
    }

    // From a job: runs `call` on the main thread; its exception travels back.
    void callOnMainThread(const std::function<void()>& call) { group_.callOnWaiter(call); }

    // Waits for every job and commits the rest; throws the first failure.
    void finish() { waitBelow(0); }

    // On the way out after an error: stops every job and waits for them.
    void stop() { group_.cancelAndWait(); }

    // Every item's job, as many at once as the pool has workers, each with an
    // engine of its own from `engines` in a context that carries the job's
    // cancel flag; then finish(). On a failure the jobs are stopped before it
    // is thrown on.
    using EngineJob = std::function<void(size_t i, WorkItem&, ConsoleLine*, CodingContext&)>;
    void runAll(EngineShelf& engines, const EngineJob& job) {
        try {
            for (size_t i = 0; i < items_.size(); ++i) {
                waitBelow(pool_.isSerial() ? 1 : pool_.threads());
                start(i, [&engines, &job, i](WorkItem& work, ConsoleLine* line, const std::atomic<bool>& cancelled) {
                    EngineLease lease(engines);
                    CodingContext context;
                    context.engine = &lease.engine();
                    context.cancelled = &cancelled;
                    job(i, work, line, context);
                });
            }
            finish();
        } catch (...) {
            stop();
            throw;
        }
    }

private:
    static constexpr size_t kNoJob = SIZE_MAX;

    // Commits every finished item at the head of the list; throws the first failure.
    void commitReady() {
        for (; nextCommit_ < items_.size(); ++nextCommit_) {
            WorkItem& item = items_[nextCommit_];
            if (item.skipped) {
                item.done = true;
                continue;
            }
            const size_t job = jobOf_[nextCommit_];
            if (job == kNoJob || !group_.finished(job))
                return;
            group_.rethrowIfFailed(job);
            item.done = true;
            commit_(item);
        }
    }

    WorkerPool& pool_;
    std::vector<WorkItem>& items_;
    Commit commit_;
    LineSequence lines_;
    std::vector<size_t> jobOf_;
    size_t nextCommit_ = 0;
    // Last, so that it is stopped before the lines and the items go.
    JobGroup group_;
};

// Without -f: whether `item` may go to its own archive. An archive that an
// earlier file of this run writes is never replaced (the file is skipped, with
// a line naming both); an existing one is replaced only if the user agrees,
// asked once every earlier line is out (`waitForEarlier`), and then only when
// the new entry is complete (a failure meanwhile keeps the old archive).
bool checkOwnArchive(RunState& state, WorkItem& item, const RunArchives& written,
                     const std::function<void()>& waitForEarlier, ConsoleLine* line) {
    auto claimedEarlier = [&] {
        const std::string writer = written.writerOf(item.archivePath);
        if (writer.empty())
            return false;
        state.skips.skipped(item.file.path, "skipped, its archive " + printableName(item.archivePath) +
                                                " is written by " + printableName(writer) + " in this run");
        return true;
    };
    if (claimedEarlier())
        return false;
    if (!fileExists(item.archivePath))
        return true;
    // The question comes where it would in a serial run: after every earlier line.
    waitForEarlier();
    if (claimedEarlier())
        return false;
    struct stat info;
    if (stat(item.archivePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        state.skips.skipped(item.file.path, "skipped, its archive " + printableName(item.archivePath) +
                                                " exists and is not a regular file");
        return false;
    }
    if (!state.overwrite.ask(item.archivePath)) {
        line->print("%s: not encoded, %s was kept%s\n", printableName(item.file.path).c_str(),
                    printableName(item.archivePath).c_str(),
                    state.overwrite.standing() == OverwriteAnswer::No ? " (-n)" : "");
        return false;
    }
    item.replaceArchive = true;
    return true;
}

void runEncoding(RunState& state, const DriverSettings& settings, std::vector<WorkItem>& items, WorkerPool& pool,
                 MemoryBudget& budget, EngineShelf& engines) {
    EntrySettings entrySettings;
    entrySettings.megabytes = static_cast<uint32_t>(settings.memoryMegabytes);
    entrySettings.modelOrder = settings.modelOrder;
    entrySettings.trickText = settings.hasTrick ? settings.trickText.c_str() : nullptr;
    entrySettings.autoTrick = settings.autoTrick;
    entrySettings.autoEffort = settings.autoEffort;
    entrySettings.trailer = !settings.plain;
    auto commit = [&](WorkItem& item) {
        if (item.unreadable)
            return;
        // With -d the entry is read back from the disk and compared with the
        // file that was read before the source may go; `kept` says why it stays.
        const bool verify = settings.deleteAfter;
        // A link or folder entry is checked against what the walk saw of it.
        const bool other = item.file.kind != EntryKind::file;
        std::string kept;
        if (item.replaceArchive)
            replaceFileWith(item.archivePath, item.entry.data(), item.entry.size(),
                            verify ? [&](const std::string& written) {
                                kept = other ? verifyWrittenOtherFile(written, item.entry.size(), item.file)
                                             : verifyWrittenFile(written, item.entry.size(), item.file.path, *item.source);
                            } : std::function<void(const std::string&)>());
        else
            appendEntry(item.archivePath, item.entry,
                        verify ? [&](const ArchiveAppend& append) {
                            kept = other ? verifyWrittenOtherEntry(append.descriptor(), append.path(),
                                                                   append.entryStart(), item.entry.size(), item.file)
                                         : verifyWrittenEntry(append.descriptor(), append.path(), append.entryStart(),
                                                              item.entry.size(), item.file.path, *item.source);
                        } : std::function<void(const ArchiveAppend&)>());
        item.files = 1;
        item.bytesIn = item.file.size;
        item.bytesOut = item.entry.size();
        std::vector<uint8_t>().swap(item.entry);
        if (settings.deleteAfter && other) {
            // The name alone goes (a link is removed, never what it points
            // to); folders stay, said nowhere, as the folders of files do.
            if (item.file.kind == EntryKind::folder)
                kept.clear();
            else if (kept.empty())
                deleteFile(item.file.path);
            else
                state.skips.skipped(item.file.path, "not deleted, " + kept);
        } else if (settings.deleteAfter) {
            // Only while the name still means the file that was read and checked.
            if (kept.empty())
                kept = item.source->change(item.file.path);
            if (kept.empty())
                deleteFile(item.file.path);
            else
                state.skips.skipped(item.file.path, "not deleted, " + kept);
            item.source.reset();
        }
    };
    OrderedRun run(pool, items, commit);
    RunArchives written;
    HardLinkNames hardLinks;
    // Finished entries wait in memory for the ones before them: keep their number bounded.
    const unsigned limit = pool.isSerial() ? 1 : 2 * pool.threads();
    // -u: the newest version the archive holds of each stored path, read from its header streams.
    UpdateCheck stored;
    if (settings.update) {
        CodingContext context;
        context.engines = &engines;
        stored.read(context, settings.archiveName);
    }
    try {
        for (size_t i = 0; i < items.size(); ++i) {
            WorkItem& item = items[i];
            item.archivePath = settings.archiveName.empty() ? makeArchiveName(item.file.path) : settings.archiveName;
            if (settings.update && stored.holds(item.file)) {
                item.upToDate = true;
                run.skip(i);
                continue;
            }
            // A file cannot go into itself: "x.nbt" would be its own archive, and an
            // archive matched by a pattern would be appended to itself (and, with -d,
            // deleted with every entry in it).
            if (isSameFile(item.file.path, item.archivePath)) {
                state.skips.skipped(item.file.path, "skipped, it is the archive itself");
                run.skip(i);
                continue;
            }
            // A name the decoder would refuse is never written (nor deleted by -d).
            const std::string nameProblem = storedNameProblem(item.file.name);
            if (!nameProblem.empty()) {
                state.skips.skipped(item.file.path, "skipped, " + nameProblem);
                run.skip(i);
                continue;
            }
            if (settings.archiveName.empty()) {
                if (!checkOwnArchive(state, item, written, [&] { run.waitBelow(0); }, run.lines().line(i))) {
                    run.skip(i);
                    continue;
                }
                written.add(item.archivePath, item.file.path);
            }
            // In one archive (with its trailer) another name of a file that an
            // earlier entry holds is a hard link to that entry; elsewhere it is a full copy.
            if (!settings.archiveName.empty() && !settings.plain && item.file.kind == EntryKind::file) {
                FileIdentity identity;
                const bool known = identifyFile(item.file.path, identity);
                hardLinks.assign(item.file, known, identity);
            }
            run.waitBelow(limit);
            item.reserved = entryMemoryBound(item.file.size, entrySettings);
            budget.reserve(item.reserved);
            run.start(i, [&](WorkItem& work, ConsoleLine* line, const std::atomic<bool>& cancelled) {
                LineProgress progress(line, liveProgressWanted());
                CodingContext context;
                context.line = line;
                context.progress = &progress;
                context.pool = &pool;
                context.budget = &budget;
                context.engines = &engines;
                context.cancelled = &cancelled;
                try {
                    if (settings.deleteAfter)
                        work.source = std::make_shared<SourceSnapshot>();
                    encodeEntryBytes(context, work.file, entrySettings, work.entry, work.source.get());
                } catch (const UnreadableSource& error) {
                    // Skipped like a file that is missing: said in its turn, and the run goes on.
                    budget.release(work.reserved);
                    work.unreadable = true;
                    work.source.reset();
                    line->waitUntilHead();
                    state.skips.skipped(work.file.path, std::string(error.what()) + ", skipped");
                    return;
                } catch (...) {
                    budget.release(work.reserved);
                    throw;
                }
                budget.release(work.reserved);
            });
        }
        run.finish();
    } catch (...) {
        run.stop();
        throw;
    }
}

// Restores every entry of one archive into `item`'s counts; `complete` stays
// true unless the user declined to overwrite a file or an entry was not
// chosen (then -d keeps the archive: it holds files that were not restored).
void decodeArchive(CodingContext& context, WorkItem& item, RestoreHooks hooks, bool deleteAfter) {
    const std::string& path = item.file.path;
    // No append is under way while the archive is read; one that is to be
    // deleted stays locked until it is (an append waiting for it then starts a new archive).
    ArchiveReader reader(path, deleteAfter ? ArchiveReader::Lock::exclusive : ArchiveReader::Lock::shared);
    const ArchiveRestored restored = restoreArchive(context, reader, hooks);
    item.files += restored.files;
    item.bytesOut += restored.bytes;
    if (!restored.complete)
        item.complete = false;
    // Bytes passed over are not restored: -d keeps the archive that holds them.
    if (reader.passedOverInterrupted())
        item.complete = false;
    if (deleteAfter)
        item.heldArchive = reader.release();
    item.bytesIn = item.file.size;
}

// Restores every archive of the list; a name chosen after "--" that matched no entry is reported as skipped.
void runDecoding(RunState& state, const DriverSettings& settings, std::vector<WorkItem>& items, WorkerPool& pool,
                 MemoryBudget& budget, EngineShelf& engines) {
    RestoreTarget target(settings.targetDirectory, settings.chosenEntries);
    // Names restored so far in this run, by the archive that restored them: an
    // archive that meets a name another archive took waits for its turn, so
    // that the question whether to overwrite comes as in a serial run.
    std::mutex claimsMutex;
    std::map<std::string, size_t> claims;
    auto commit = [&](WorkItem& item) {
        if (settings.deleteAfter && item.complete)
            deleteFile(item.file.path);
        if (item.heldArchive != nullptr)
            std::fclose(item.heldArchive);
        item.heldArchive = nullptr;
    };
    OrderedRun run(pool, items, commit);
    try {
        run.runAll(engines, [&](size_t i, WorkItem& work, ConsoleLine* line, CodingContext& context) {
            LineProgress progress(line, liveProgressWanted());
            context.engines = &engines;
            context.pool = &pool;
            context.budget = &budget;
            context.line = line;
            context.progress = &progress;
            RestoreHooks hooks;
            hooks.run = &state;
            hooks.version = settings.version;
            hooks.place = [&](const std::string& name, bool hasFolder, const std::string& folder,
                              const std::vector<FolderStamp>& stamps) {
                return target.place(work.file.path, name, hasFolder, folder, stamps);
            };
            hooks.placeFolder = [&](const std::string& name, bool hasFolder, const std::string& folder,
                                    const std::vector<FolderStamp>& stamps, const FolderStamp* own) {
                return target.placeFolder(work.file.path, name, hasFolder, folder, stamps, own);
            };
            hooks.outsideLinks = settings.outsideLinks;
            hooks.claim = [&, i, line](const std::string& name) {
                bool shared = false;
                {
                    std::lock_guard<std::mutex> lock(claimsMutex);
                    auto found = claims.find(name);
                    shared = found != claims.end() && found->second != i;
                    claims[name] = i;
                }
                if (shared)
                    line->waitUntilHead();
            };
            hooks.askOverwrite = [&, line](const std::string& name) {
                line->waitUntilHead();
                bool answer = false;
                run.callOnMainThread([&] { answer = state.overwrite.ask(name); });
                return answer;
            };
            decodeArchive(context, work, hooks, settings.deleteAfter);
        });
    } catch (...) {
        target.finish();
        throw;
    }
    target.finish();
    for (const std::string& choice : target.unusedChoices())
        state.skips.skipped(choice, "not in the archive");
}

// t and l: every archive is decoded in memory (in parallel, printed in list
// order); a damaged entry or archive anywhere makes the run fail at the end.
void runInspection(RunState& state, const DriverSettings& settings, std::vector<WorkItem>& items, WorkerPool& pool,
                   MemoryBudget& budget, EngineShelf& engines) {
    std::vector<ArchiveInspection> found(items.size());
    const InspectMode mode = settings.inspect != 'L'  ? InspectMode::test
                             : settings.wideListing ? InspectMode::listWide
                                                    : InspectMode::list;
    ChosenEntries choices(settings.chosenEntries);
    ChosenEntries* chosen = settings.chosenEntries.empty() ? nullptr : &choices;
    OrderedRun run(pool, items, [](WorkItem&) {});
    run.runAll(engines, [&](size_t i, WorkItem& work, ConsoleLine* line, CodingContext& context) {
        context.engines = &engines;
        context.pool = &pool;
        context.budget = &budget;
        found[i] = inspectArchive(context, work.file.path, mode, line, chosen);
    });
    for (const std::string& choice : choices.unused())
        state.skips.skipped(choice, "not in the archive");
    uint32_t entries = 0;
    uint32_t failed = 0;
    uint32_t unreadable = 0;
    for (const ArchiveInspection& archive : found) {
        entries += archive.entries;
        failed += archive.failed;
        unreadable += archive.unreadable ? 1 : 0;
    }
    std::string problems;
    if (failed > 0)
        problems = std::to_string(failed) + " of " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
                   " failed the test";
    if (unreadable > 0)
        problems += (problems.empty() ? "" : ", ") + std::to_string(unreadable) +
                    (unreadable == 1 ? " archive" : " archives") + " could not be read to the end";
    if (!problems.empty())
        fatalError<ErrorText::testFailed>(problems.c_str());
}

}  // namespace

int runDriver(int argc, char** argv) {
    // The filter (-z) is the e -f- or d -c form of its command line.
    std::vector<std::string> filterArguments;
    std::vector<char*> filterArgv;
    try {
        if (rewriteFilterCommandLine(argc, argv, filterArguments)) {
            for (std::string& argument : filterArguments)
                filterArgv.push_back(&argument[0]);
            filterArgv.push_back(nullptr);
            setConsoleOutput(ConsoleOutput::quiet);
            argc = static_cast<int>(filterArguments.size());
            argv = filterArgv.data();
        } else {
            setConsoleOutput(consoleOutputFor(argc, argv));
        }
    } catch (const FatalError& error) {
        writeErrorConsole("\nError: " + printableName(error.what()) + "!\n");
        return -1;
    }
    writeConsole(std::string(kBanner) + "\n");
    if (argc == 2 && isHelpRequest(argv[1])) {
        printHelp();
        std::fflush(stdout);
        return 0;
    }
    if (argc == 2 && isVersionRequest(argv[1])) {
        printVersion();
        std::fflush(stdout);
        return 0;
    }
    if (argc < 3) {
        printUsage();
        std::fflush(stdout);
        // A lone switch that is neither help nor version is named, after the usage screen.
        if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
            writeErrorConsole("\nError: " + printableName(errorText<ErrorText::unknownSwitch>(argv[1])) + "!\n");
        return exitStatusFor(ErrorKind::usage);
    }
    // A file-size limit (ulimit -f) or a closed standard output makes a write
    // fail with its error, which is reported (or, for the console, ignored),
    // instead of killing the process in the middle of a file.
    ignoreWriteSignals();
    const auto started = std::chrono::steady_clock::now();
    bool encode = true;
    bool update = false;
    std::vector<WorkItem> items;
    // An archive read from standard input was copied to a temporary file: it goes at the end.
    RunState state;
    struct SpoolGuard {
        RunState& state;
        bool armed = false;
        ~SpoolGuard() {
            if (armed)
                removeSpooledArchive(state);
        }
    } spool{state};
    try {
        initEngineTables();
        startTricks();
        DriverSettings settings = parseCommandLine(argc, argv, !filterArgv.empty());
        if (wantsStreamEncoding(settings)) {
            runStreamEncoding(settings, state);
            std::fflush(stdout);
            return state.skips.any() ? 1 : 0;
        }
        // An archive read from standard input is copied to a temporary file
        // first, which then takes the argument's place (also for d -c).
        if (!settings.encode)
            spoolStandardInputArchive(settings, state);
        spool.armed = true;
        if (!settings.encode && settings.toStandardOutput) {
            runStandardOutputDecoding(settings, state);
            std::fflush(stdout);
            return state.skips.any() ? 1 : 0;
        }
        state.overwrite.setStanding(settings.overwriteAnswer);
        encode = settings.encode;
        update = settings.encode && settings.update;

        // The whole list is gathered before the first file is processed, so that
        // archives created during the run are never picked up by a pattern.
        WalkOptions walk;
        walk.recursive = settings.recursive && settings.encode;
        walk.followFileLinks = settings.followFileLinks;
        walk.keepOthers = !settings.plain;
        if (walk.recursive && settings.plain)
            reportWarning("-p: entries without a trailer keep no folders; they restore flat");
        const WalkReport report = [&state](const std::string& path, const std::string& reason, bool skipped) {
            if (skipped)
                state.skips.skipped(path, reason);
            else
                reportWarning(printableName(path) + ": " + reason);
        };
        std::vector<FileListEntry> matches;
        for (const std::string& argument : settings.fileArguments)
            for (FileListEntry& match : expandArgument(argument, walk, report))
                matches.push_back(std::move(match));
        // Each file once under each name, however many arguments name it: a
        // second entry of the same name would find its own archive in the way
        // (and -d would delete the file that the first one's archive holds).
        // Other names of a file are kept (hard links, or with -L links to it).
        std::vector<std::string> paths;
        std::vector<std::string> storedPaths;
        for (const FileListEntry& match : matches) {
            paths.push_back(match.path);
            storedPaths.push_back(storedPathOf(match.folder, match.name));
        }
        const std::vector<bool> repeated = repeatedFiles(paths, storedPaths);
        for (size_t i = 0; i < matches.size(); ++i) {
            if (repeated[i])
                continue;
            items.emplace_back();
            items.back().file = std::move(matches[i]);
        }

        // A file over the single-entry limit is stored as pieces: the whole run takes the streaming path.
        if (settings.encode) {
            for (const WorkItem& item : items) {
                if (item.file.size > static_cast<uint64_t>(kMaxFileLength)) {
                    items.clear();
                    runStreamEncoding(settings, state);
                    std::fflush(stdout);
                    return state.skips.any() ? 1 : 0;
                }
            }
        }
        const unsigned workers = settings.workers > 0 ? static_cast<unsigned>(settings.workers) : onlineProcessors();
        // A tenth of the available memory stays for the system and the file cache.
        MemoryBudget budget(availableMemoryBytes() / 10 * 9);
        // Declared before the pool, so that the workers are done with their engines when the shelf goes.
        EngineShelf engines;
        WorkerPool pool(workers);
        if (settings.encode)
            runEncoding(state, settings, items, pool, budget, engines);
        else if (settings.inspect != 0)
            runInspection(state, settings, items, pool, budget, engines);
        else
            runDecoding(state, settings, items, pool, budget, engines);
    } catch (...) {
        // The prompt that took the user's break has said so already.
        const ErrorKind kind = errorKindOf(std::current_exception());
        if (kind != ErrorKind::userBreak)
            writeErrorConsole("\nError: " + printableName(errorMessageOf(std::current_exception())) + "!\n");
        std::fflush(stdout);
        return exitStatusFor(kind);
    }
    RunTotals totals;
    for (const WorkItem& item : items) {
        totals.files += item.files;
        totals.bytesIn += item.bytesIn;
        totals.bytesOut += item.bytesOut;
        totals.archives += (!encode && item.done && !item.skipped) ? 1 : 0;
        totals.upToDate += item.upToDate ? 1 : 0;
    }
    totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A run with -u always says what it appended and what it left out.
    if (totals.files > 1 || totals.upToDate > 0 || update)
        writeConsole(runSummary(encode, totals) + "\n");
    std::fflush(stdout);
    return state.skips.any() ? 1 : 0;
}
