// Streaming runs: standard input and output, and files coded as pieces.
#include "app/cli/stream_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/archive_writer.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/entry_index.h"
#include "app/archive/link_entries.h"
#include "app/archive/piece_coding.h"
#include "app/archive/stored_versions.h"
#include "app/archive/update_check.h"
#include "app/coding/engine_shelf.h"
#include "app/files/folder_walk.h"
#include "app/files/platform_files.h"
#include "app/files/regular_file.h"
#include "app/run/chosen_entries.h"
#include "app/run/live_progress.h"
#include "app/run/run_report.h"
#include "app/run/shared_progress.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/platform_memory.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "tricks/coding_context.h"

namespace {

constexpr uint64_t kMegabyte = 1u << 20;

// Writes all of `length` bytes to standard output; a closed pipe or a full
// disk is the fatal error naming standard output.
void writeStandardOutput(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes, length);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            fatalSystemError<ErrorText::readWrite>(errno, "standard output");
        }
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
}

// How many pieces may be in memory at once: the workers, as far as the
// memory the system has allows (a piece, its trick's copies and its model).
unsigned piecesInFlight(unsigned workers, uint64_t pieceBytes, const EntrySettings& settings) {
    const uint64_t each = 3 * pieceBytes + streamMemoryBound(pieceBytes, settings.megabytes, settings.modelOrder);
    const uint64_t available = availableMemoryBytes() / 10 * 9;
    uint64_t fit = each > 0 ? available / each : workers;
    if (fit < 1)
        fit = 1;
    return static_cast<unsigned>(fit < workers ? fit : workers);
}

}  // namespace

bool wantsStreamEncoding(const DriverSettings& settings) {
    if (!settings.encode || settings.inspect != 0)
        return false;
    if (settings.archiveName == "-" || settings.pieceMegabytes > 0)
        return true;
    for (const std::string& argument : settings.fileArguments)
        if (argument == "-")
            return true;
    return false;
}

void runStreamEncoding(const DriverSettings& settings, RunState& run) {
    const bool toStandardOutput = settings.archiveName == "-";
    if (toStandardOutput && isatty(STDOUT_FILENO))
        fatalError<ErrorText::archiveToTerminal>();
    EntrySettings entrySettings;
    entrySettings.megabytes = static_cast<uint32_t>(settings.memoryMegabytes);
    entrySettings.modelOrder = settings.modelOrder;
    entrySettings.trickText = settings.hasTrick ? settings.trickText.c_str() : nullptr;
    entrySettings.autoTrick = settings.autoTrick;
    entrySettings.trailer = !settings.plain;
    const uint64_t pieceBytes = settings.pieceMegabytes > 0
                                    ? static_cast<uint64_t>(settings.pieceMegabytes) * kMegabyte
                                    : static_cast<uint64_t>(kDefaultPieceMegabytes) * kMegabyte;
    const unsigned workers = settings.workers > 0 ? static_cast<unsigned>(settings.workers) : onlineProcessors();
    EngineShelf engines;  // before the pool: its workers are done with their engines when it goes
    WorkerPool pool(workers);
    const unsigned inFlight = piecesInFlight(workers, pieceBytes, entrySettings);

    WalkOptions walk;
    walk.recursive = settings.recursive;
    walk.followFileLinks = settings.followFileLinks;
    walk.keepOthers = !settings.plain;
    const WalkReport report = [&run](const std::string& path, const std::string& reason, bool skipped) {
        if (skipped)
            run.skips.skipped(path, reason);
        else
            reportWarning(printableName(path) + ": " + reason);
    };
    uint64_t totalIn = 0;
    uint64_t totalOut = 0;
    uint32_t sources = 0;
    uint32_t upToDate = 0;
    uint32_t inputAppended = 0;
    const auto started = std::chrono::steady_clock::now();
    // -u: files the archive holds as they are are left out, as in an
    // ordinary run, whether they would be one entry or pieces. Standard input
    // has no length or time to compare before it is read: it is appended.
    UpdateCheck stored;
    if (settings.update) {
        CodingContext context;
        context.engines = &engines;
        stored.read(context, settings.archiveName);
    }

    // `length`: the source's length when known (0 for a pipe).
    auto codeSource = [&](const FileListEntry& file, int descriptor, const EntryTrailer& stamp, uint64_t length) {
        const std::string archive =
            toStandardOutput ? std::string("-")
                             : (settings.archiveName.empty() ? makeArchiveName(file.path) : settings.archiveName);
        uint64_t written = 0;
        uint64_t read = 0;
        // The source's line: its live indicator while the pieces code (bytes
        // and rate, with a percentage and the time left when the length is
        // known), then the whole line once it is done.
        LineSequence lines(nullptr, 1);
        const std::string stored = file.folder.empty() ? file.name : file.folder + "/" + file.name;
        const std::string prefix = printableName(stored) + ":";
        SharedProgress shown(liveProgressWanted() ? lines.line(0) : nullptr, prefix, length);
        // The pieces of one source are one append: a run that fails on a
        // later piece leaves the archive as it was before the first.
        std::unique_ptr<ArchiveAppend> append;
        const uint32_t entries = encodePieces(
            file, descriptor, stamp, pieceBytes, entrySettings, &pool, engines, inFlight,
            [&](const std::vector<uint8_t>& entry) {
                if (toStandardOutput) {
                    writeStandardOutput(entry.data(), entry.size());
                } else {
                    if (!append)
                        append.reset(new ArchiveAppend(archive));
                    append->write(entry);
                }
                written += entry.size();
            },
            [&](uint64_t bytesRead) { read = bytesRead; }, &shown);
        if (append)
            append->commit();
        std::string line = prefix + sizeSummary(read, written);
        if (entries > 1)
            line += " in " + std::to_string(entries) + " pieces";
        lines.line(0)->write(line + "\n");
        lines.finish(0);
        totalIn += read;
        totalOut += written;
        ++sources;
    };

    for (const std::string& argument : settings.fileArguments) {
        if (argument == "-") {
            FileListEntry file;
            file.name = settings.standardInputName.empty() ? "stdin" : settings.standardInputName;
            file.path = file.name;
            file.attributes = kAttributeArchive;
            file.lastWriteTime = static_cast<int64_t>(std::time(nullptr));
            EntryTrailer stamp;
            stamp.hasTime = true;
            stamp.timeNanoseconds = file.lastWriteTime * 1000000000;
            struct stat input;
            const uint64_t length = fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode)
                                        ? static_cast<uint64_t>(input.st_size)
                                        : 0;
            codeSource(file, STDIN_FILENO, stamp, length);
            if (settings.update)
                ++inputAppended;
            continue;
        }
        for (const FileListEntry& match : expandArgument(argument, walk, report)) {
            if (settings.update && stored.holds(match)) {
                ++upToDate;
                continue;
            }
            // Links and folders are single small entries, never pieces.
            if (match.kind != EntryKind::file) {
                CodingContext context;
                context.engines = &engines;
                std::vector<uint8_t> entry;
                encodeEntryBytes(context, match, entrySettings, entry);
                if (toStandardOutput)
                    writeStandardOutput(entry.data(), entry.size());
                else
                    appendEntry(settings.archiveName.empty() ? makeArchiveName(match.path) : settings.archiveName,
                                entry);
                writeConsole(printableName(match.name) + ":" + sizeSummary(match.size, entry.size()) + "\n");
                totalOut += entry.size();
                ++sources;
                continue;
            }
            FILE* source = nullptr;
            try {
                source = openRegularForReading(match.path);
            } catch (const FatalError& error) {
                // A source that cannot be opened is skipped like a missing one.
                if (error.kind() != ErrorKind::inputOutput)
                    throw;
                run.skips.skipped(match.path, std::string(error.what()) + ", skipped");
                continue;
            }
            EntryTrailer stamp;
            stamp.hasMode = stamp.hasTime = readUnixStamp(fileno(source), stamp.mode, stamp.timeNanoseconds);
            try {
                codeSource(match, fileno(source), stamp, match.size);
            } catch (...) {
                std::fclose(source);
                throw;
            }
            std::fclose(source);
        }
    }
    // A run with -u always says what it appended and what it left out.
    if (sources > 1 || settings.update) {
        RunTotals totals;
        totals.files = sources;
        totals.bytesIn = totalIn;
        totals.bytesOut = totalOut;
        totals.upToDate = upToDate;
        totals.inputAppended = inputAppended;
        totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        writeConsole(runSummary(true, totals) + "\n");
    }
}

void runStandardOutputDecoding(const DriverSettings& settings, RunState& run) {
    ChosenEntries chosen(settings.chosenEntries);
    // One engine decodes every entry in turn, as a worker of d does.
    EngineShelf engines;
    EngineLease lease(engines);
    for (const std::string& argument : settings.fileArguments) {
        ArchiveReader reader(argument, ArchiveReader::Lock::shared);
        const std::string& archiveName = reader.path();
        CodingContext quiet;
        quiet.engine = &lease.engine();
        // The same versions as d: the newest of each stored path (or the
        // -vN-th), known before the first entry from a walk over the header
        // streams. d replaces a file with a later version where entries
        // without the index record leave the newest unknown; what is written
        // here cannot be taken back, so such entries are decoded in that walk.
        std::map<std::string, uint32_t> newest;
        bool known = false;
        if (settings.version == 0) {
            reader.setWarnings(false);
            try {
                std::vector<StoredVersion> versions;
                if (!readStoredVersions(quiet, reader, false, versions)) {
                    versions.clear();
                    reader.rewind();
                    readStoredVersions(quiet, reader, true, versions);
                }
                newest = newestVersions(versions);
                known = true;
            } catch (const FatalError& error) {
                // Damage is met again below, after what comes before it was written.
                if (error.kind() == ErrorKind::userBreak || error.kind() == ErrorKind::cancelled)
                    throw;
            }
            reader.setWarnings(true);
            reader.rewind();
        }
        std::map<std::string, uint32_t> seen;  // the versions of each path met so far
        PieceJoin join;
        bool wholeWritten = false;  // the whole whose pieces are being joined is written
        while (reader.nextEntry()) {
            const uint32_t number = reader.entryNumber();
            // On a terminal the entry being decoded shows its name, a percentage and the time left.
            LineSequence lines(nullptr, 1);
            SharedProgress shown(liveProgressWanted() ? lines.line(0) : nullptr, "", 0);
            SharedProgress::Share share(&shown, 0);
            CodingContext context;
            context.engine = &lease.engine();
            if (share.showsAdvance())
                context.progress = &share;
            EntryStart start = readEntryStart(context, reader.file(), archiveName, number);
            std::unique_ptr<DecodedEntry> decoded;
            auto decode = [&] {
                const std::string path =
                    start.closed && start.trailer.hasFolder ? start.trailer.folder + "/" + start.name : start.name;
                shown.describe(printableName(path) + ":", start.header.fileLength);
                decoded.reset(new DecodedEntry(decodeStartedEntry(context, reader.file(), archiveName, number, start)));
                if (shown.shown())
                    eraseLiveIndicator();
            };
            // Where the trailer cannot be read from the header stream alone, the entry is decoded first (as d does).
            if (!start.closed)
                decode();
            const EntryTrailer& trailer = decoded ? decoded->trailer : start.trailer;
            const std::string problem = join.accept(trailer, start.name);
            if (!problem.empty())
                fatalError<ErrorText::damagedPieces>(archiveName.c_str(), problem.c_str());
            // Decided as d decides: a link's text or a folder is no data of a
            // file; of the versions of a path (a whole counts once, at its
            // first piece) only the chosen one.
            bool wanted = wholeWritten;
            if (!trailer.hasPiece || trailer.piece.index == 1) {
                wanted = false;
                if (!isOtherEntry(trailer)) {
                    const std::string path = storedVersionPath(start.name, trailer);
                    const uint32_t occurrence = ++seen[path];
                    const auto found = newest.find(path);
                    const bool version = settings.version > 0 ? occurrence == settings.version
                                         : known ? found == newest.end() || found->second == number
                                                 : true;
                    wanted = version && chosen.chooses(path);
                }
                wholeWritten = trailer.hasPiece && wanted;
            }
            EntryDataSpan span;
            if (!wanted && !decoded && locateEntryData(start, reader.file(), span)) {
                // Passed over without decoding it, by its index record.
                if (!skipEntryData(reader.file(), span))
                    fatalSystemError<ErrorText::readWrite>(errno, printableName(archiveName).c_str());
                if (trailer.hasPiece)
                    join.addUnread(start.header.fileLength);
            } else {
                if (!decoded)
                    decode();
                const uint8_t* data = decoded->data->begin();
                const size_t length = static_cast<size_t>(decoded->data->capacity);
                if (trailer.hasPiece)
                    join.add(data, length);
                if (wanted)
                    writeStandardOutput(data, length);
            }
            if (join.wholeDone()) {
                const std::string wrong = join.finishWhole();
                if (!wrong.empty())
                    fatalError<ErrorText::damagedPieces>(archiveName.c_str(), wrong.c_str());
            }
        }
        const std::string open = join.checkClosed();
        if (!open.empty())
            fatalError<ErrorText::damagedPieces>(archiveName.c_str(), open.c_str());
    }
    for (const std::string& pattern : chosen.unused())
        run.skips.skipped(pattern, "not in the archive");
}

void spoolStandardInputArchive(DriverSettings& settings, RunState& run) {
    for (std::string& argument : settings.fileArguments) {
        if (argument != "-")
            continue;
        if (!run.spooledArchive.empty())
            fatalError<ErrorText::standardInputTwice>();
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                              "/nimbolt-stdin-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int descriptor = mkstemp(name.data());
        if (descriptor < 0)
            fatalSystemError<ErrorText::readWrite>(errno, "standard input");
        run.spooledArchive = name.data();
        uint8_t buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            ssize_t wrote = got < 0 ? -1 : 0;
            while (got > 0 && wrote < got) {
                const ssize_t part = ::write(descriptor, buffer + wrote, static_cast<size_t>(got - wrote));
                if (part < 0) {
                    wrote = -1;
                    break;
                }
                wrote += part;
            }
            if (wrote < 0) {
                const int error = errno;
                close(descriptor);
                fatalSystemError<ErrorText::readWrite>(error, "standard input");
            }
        }
        close(descriptor);
        argument = run.spooledArchive;
    }
}

void removeSpooledArchive(RunState& run) {
    if (!run.spooledArchive.empty())
        unlink(run.spooledArchive.c_str());
    run.spooledArchive.clear();
}

ConsoleOutput consoleOutputFor(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-z") == 0)
        return ConsoleOutput::quiet;
    if (argc < 3)
        return ConsoleOutput::standardOutput;
    const char command = argv[1][0] | 0x20;
    for (int i = 2; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (command == 'e' && (std::strcmp(argv[i], "-f-") == 0 || std::strcmp(argv[i], "-F-") == 0))
            return ConsoleOutput::standardError;
        if (command == 'd' && std::strcmp(argv[i], "-c") == 0)
            return ConsoleOutput::standardError;
    }
    return ConsoleOutput::standardOutput;
}

bool rewriteFilterCommandLine(int argc, char** argv, std::vector<std::string>& rewritten) {
    if (argc < 2 || std::strcmp(argv[1], "-z") != 0)
        return false;
    bool decode = false;
    std::vector<std::string> switches;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "-D") == 0)
            decode = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            switches.push_back(argv[i]);
        else
            fatalError<ErrorText::filterArgument>(argv[i]);
    }
    rewritten.clear();
    rewritten.push_back(argv[0]);
    rewritten.push_back(decode ? "d" : "e");
    rewritten.push_back(decode ? "-c" : "-f-");
    for (const std::string& option : switches)
        rewritten.push_back(option);
    rewritten.push_back("-");
    return true;
}
