// libnimbolt: the C interface over the entry coder, the archive writer and the entry reader.
#include "include/nimbolt/nimbolt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/archive_writer.h"
#include "app/archive/dos_time.h"
#include "app/archive/link_entries.h"
#include "app/archive/piece_coding.h"
#include "app/cli/command_line.h"
#include "app/cli/trick_text_check.h"
#include "app/coding/engine_shelf.h"
#include "app/files/platform_files.h"
#include "app/files/regular_file.h"
#include "base/fatal_error.h"
#include "base/platform_memory.h"
#include "base/worker_pool.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/trick_table.h"

namespace {

// Each thread has its own message, so a failure on one thread never replaces what another thread
// is about to read. fail() sets it, and guarded() empties it before a body runs.
thread_local std::string t_lastError;

// Constant tables are built once for the process, whichever thread comes first.
void initTablesOnce() {
    // std::call_once makes a second thread wait until the first has finished, so no thread sees
    // half-built tables. If the building throws, the flag stays unset and the next call tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        initEngineTables();
        startTricks();
    });
}

// Stores the message and hands the status back, so an error path can be the single statement
// `return fail(...)`.
int fail(int status, const std::string& message) {
    t_lastError = message;
    return status;
}

// Runs `body`, turning what it throws into a status and this thread's message.
template <typename Body>
int guarded(int failureStatus, Body body) {
    // The table building is inside the try as well, so its exceptions also become a status. The
    // message is cleared before the body, which may then set a new one through fail(); after a
    // successful body it stays empty.
    try {
        initTablesOnce();
        t_lastError.clear();
        return body();
    } catch (const FatalError& error) {
        // The error's kind says which code it is.
        const ErrorKind kind = error.kind();
        // A kind not listed here falls through to NIMBOLT_ERROR_INTERNAL, so a new ErrorKind needs
        // its own branch to be reported as anything else.
        const int status = kind == ErrorKind::damage        ? NIMBOLT_ERROR_DAMAGE
                           : kind == ErrorKind::inputOutput ? NIMBOLT_ERROR_IO
                           : kind == ErrorKind::usage       ? NIMBOLT_ERROR_USAGE
                           : kind == ErrorKind::memory      ? NIMBOLT_ERROR_MEMORY
                                                            : NIMBOLT_ERROR_INTERNAL;
        (void)failureStatus;
        return fail(status, error.what());
    } catch (const std::bad_alloc&) {
        return fail(NIMBOLT_ERROR_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        return fail(NIMBOLT_ERROR_INTERNAL, error.what());
    } catch (...) {
        return fail(NIMBOLT_ERROR_INTERNAL, "unknown failure");
    }
}

// Copies the result into malloc memory, because nimbolt_free releases it with std::free and a C
// caller cannot own a vector. On false, `to->size` is left as it was; the callers have set it to 0
// beforehand.
bool giveBytes(const std::vector<uint8_t>& from, nimbolt_bytes* to) {
    // malloc(0) may return null, which the next test would take for lack of memory, so an empty
    // result still asks for one byte.
    to->data = static_cast<uint8_t*>(std::malloc(from.empty() ? 1 : from.size()));
    if (to->data == nullptr)
        return false;
    if (!from.empty())
        std::memcpy(to->data, from.data(), from.size());
    to->size = from.size();
    return true;
}

// The time from the entry header's DOS fields, for entries whose trailer has no exact time. The
// result is in seconds; both users multiply it by 1000000000 to get nanoseconds.
int64_t entrySeconds(const EntryHeader& header) {
    DosDateTime stamp;
    stamp.date = header.dosDate;
    stamp.time = header.dosTime;
    return fromDosDateTime(stamp);
}

// Puts the value together byte by byte, so neither the alignment of `at` nor the byte order of the
// machine matters: the bytes 01 02 00 00 give 0x0201 = 513. Four bytes must be readable at `at`.
uint32_t readLE32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// What one encoder keeps between entries: the checked settings, the trick text, and the engines
// and threads that successive entries use again. The coding calls copy the settings and leave
// these originals unchanged.
struct nimbolt_encoder {
    EntrySettings settings;
    // An own copy, since the caller's options need not outlive nimbolt_encoder_new. The settings
    // get a pointer to it only in the per-call copy; empty means that no trick text is passed.
    std::string trickText;
    EngineShelf engines;  // before the pool: its workers are done with their engines when it goes
    std::unique_ptr<WorkerPool> pool;
};

// A file writer holds just the path and keeps no file open between appends; a memory writer
// collects its entries in `memory` and leaves `path` empty.
struct nimbolt_writer {
    bool inMemory = false;
    std::string path;
    std::vector<uint8_t> memory;
};

// Holds the walk over the archive and the last decoded entry. The strings back the pointers given
// to the caller, so they must stay unchanged until the next call on the reader.
struct nimbolt_reader {
    EngineShelf engines;     // the engine the entries are decoded with
    FILE* memory = nullptr;  // the memory archive's stream (the walk does not own it)
    std::unique_ptr<ArchiveReader> walk;
    // Once set, nimbolt_reader_next refuses every further call. The entry decoded before is gone
    // by then too, as hasCurrent is cleared first.
    bool broken = false;     // a damaged entry ended the reading
    DecodedEntry current;
    bool hasCurrent = false;
    std::string currentName;
    std::string currentFolder;
    std::string currentTarget;  // a link entry's target
};

extern "C" {

// The pointer leads into this thread's string, which the next guarded call on the thread clears,
// so a caller who wants to keep the text must copy it. The few functions that run without
// guarded() leave an older message in place when they succeed.
const char* nimbolt_last_error(void) { return t_lastError.c_str(); }

// Fills every field, so a caller can start from here and change only some. nimbolt_encoder_new
// also uses it when it is given no options.
void nimbolt_default_options(nimbolt_options* options) {
    options->trick = nullptr;
    options->order = 12;
    options->memory_mb = 3072;
    options->trailer = 1;
    options->workers = 0;
}

// Frees the data but not the struct, which belongs to the caller. Clearing the fields makes a
// second call harmless, since free(nullptr) does nothing.
void nimbolt_free(nimbolt_bytes* bytes) {
    if (bytes == nullptr)
        return;
    std::free(bytes->data);
    bytes->data = nullptr;
    bytes->size = 0;
}

int nimbolt_encoder_new(const nimbolt_options* options, nimbolt_encoder** encoder) {
    // All option checks come before anything is built, and the handle is set to null first, so
    // after a refused option the caller holds a null handle that nimbolt_encoder_free accepts.
    return guarded(NIMBOLT_ERROR_USAGE, [&] {
        if (encoder == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "no place for the encoder");
        *encoder = nullptr;
        nimbolt_options chosen;
        nimbolt_default_options(&chosen);
        if (options != nullptr)
            chosen = *options;
        if (chosen.order < 2 || chosen.order > 128)
            return fail(NIMBOLT_ERROR_USAGE, "order " + std::to_string(chosen.order) + " is outside [2, 128]");
        if (chosen.memory_mb < 48 || chosen.memory_mb > 24576)
            return fail(NIMBOLT_ERROR_USAGE, "memory " + std::to_string(chosen.memory_mb) + " MB is outside [48, 24576]");
        if (chosen.workers < 0 || chosen.workers > kMaxWorkers)
            return fail(NIMBOLT_ERROR_USAGE, "worker count " + std::to_string(chosen.workers) + " is outside [0, " +
                                                 std::to_string(kMaxWorkers) + "]");
        // Owned by a unique_ptr until the end, so that a refused trick text or an exception from
        // the thread pool frees the half-built encoder.
        std::unique_ptr<nimbolt_encoder> made(new nimbolt_encoder);
        made->settings.megabytes = static_cast<uint32_t>(clampMemoryMegabytes(chosen.memory_mb));
        made->settings.modelOrder = chosen.order;
        made->settings.trailer = chosen.trailer != 0;
        const std::string trick = chosen.trick != nullptr ? chosen.trick : "";
        // "auto" sets only the flag and leaves trickText empty, so the coder later gets a null
        // trick text together with autoTrick.
        if (trick == "auto") {
            made->settings.autoTrick = true;
        } else if (!trick.empty()) {
            // A trick text is taken only as it is written: the program would
            // read "2x" as 2 with a warning, which a library cannot show.
            if (!trickTextReading(trick.c_str()).empty())
                return fail(NIMBOLT_ERROR_USAGE, "trick text '" + trick + "' would be read as " +
                                                     trickTextReading(trick.c_str()));
            made->trickText = trick;
        }
        // 0 workers means one for each processor online; negative counts were refused above, so
        // the cast keeps the value.
        const unsigned workers = chosen.workers > 0 ? static_cast<unsigned>(chosen.workers) : onlineProcessors();
        made->pool.reset(new WorkerPool(workers));
        *encoder = made.release();
        // The cast is needed because the lambda's return type is deduced: fail() returns int, and
        // a bare enumerator would give a second, conflicting type.
        return static_cast<int>(NIMBOLT_OK);
    });
}

void nimbolt_encoder_free(nimbolt_encoder* encoder) { delete encoder; }

namespace {

// The common end of nimbolt_encode_buffer and nimbolt_encode_file. With `data` it codes those
// bytes under `stamp`; without, encodeEntryBytes works from the file description alone and `stamp`
// is not used.
int encodeOne(nimbolt_encoder* encoder, const FileListEntry& file, std::unique_ptr<StreamBuffer> data,
              const EntryTrailer& stamp, nimbolt_bytes* entry) {
    // A copy for this call, so the pointer set in the next line never lands in the encoder's own
    // settings.
    EntrySettings settings = encoder->settings;
    settings.trickText = encoder->trickText.empty() ? nullptr : encoder->trickText.c_str();
    CodingContext context;
    // The context only borrows the pool and the engines; both stay with the encoder for its next
    // entry.
    context.pool = encoder->pool.get();
    context.engines = &encoder->engines;
    std::vector<uint8_t> bytes;
    if (data)
        encodeEntryData(context, file, std::move(data), stamp, settings, bytes);
    else
        encodeEntryBytes(context, file, settings, bytes);
    if (!giveBytes(bytes, entry))
        return fail(NIMBOLT_ERROR_MEMORY, "out of memory");
    return static_cast<int>(NIMBOLT_OK);
}

}  // namespace

int nimbolt_encode_buffer(nimbolt_encoder* encoder, const char* name, const void* data, size_t size, int64_t mtime,
                          nimbolt_bytes* entry) {
    return guarded(NIMBOLT_ERROR_USAGE, [&] {
        if (encoder == nullptr || name == nullptr || entry == nullptr || (data == nullptr && size > 0))
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        // Emptied before the work starts, so after a later failure the caller can still pass
        // `entry` to nimbolt_free. Whatever it held is not freed here, so a result in use must be
        // released before its struct is used again.
        entry->data = nullptr;
        entry->size = 0;
        // Must come before the cast to int32_t below, which could not hold every size_t.
        if (size > static_cast<size_t>(kMaxFileLength))
            return fail(NIMBOLT_ERROR_USAGE, "data longer than one entry can hold (" + std::to_string(size) +
                                                 " bytes; at most " + std::to_string(kMaxFileLength) + ")");
        // There is no file on disk behind this entry, so the description that a folder scan would
        // give is filled in by hand, with the caller's name as both path and name.
        FileListEntry file;
        file.path = name;
        file.name = name;
        file.attributes = kAttributeArchive;
        file.lastWriteTime = mtime;
        file.size = size;
        std::unique_ptr<StreamBuffer> buffer(new StreamBuffer(0, 128, nullptr));
        buffer->reset(static_cast<int32_t>(size));
        if (size > 0)
            std::memcpy(buffer->begin(), data, size);
        // Only the time is set, so the entry carries no Unix mode. The trailer counts nanoseconds:
        // an mtime of 5 becomes 5000000000.
        EntryTrailer stamp;
        stamp.hasTime = true;
        stamp.timeNanoseconds = mtime * 1000000000;
        return encodeOne(encoder, file, std::move(buffer), stamp, entry);
    });
}

int nimbolt_encode_file(nimbolt_encoder* encoder, const char* path, nimbolt_bytes* entry) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (encoder == nullptr || path == nullptr || entry == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        entry->data = nullptr;
        entry->size = 0;
        const std::string full = path;
        const size_t slash = full.rfind('/');
        FileListEntry file;
        if (!describeRegularFile(full, slash == std::string::npos ? full : full.substr(slash + 1), file))
            return fail(NIMBOLT_ERROR_IO, full + ": not a regular file");
        // The null buffer makes encodeOne take the path that starts from the file, so the empty
        // trailer passed here has no effect.
        return encodeOne(encoder, file, nullptr, EntryTrailer(), entry);
    });
}

namespace {

// The file at `path` as the program's file list describes it.
bool describePath(const char* path, FileListEntry& file) {
    const std::string full = path;
    const size_t slash = full.rfind('/');
    // The stored name is what follows the last slash: for "dir/a.txt" the slash is at 3 and
    // substr(4) gives "a.txt". Without a slash the whole path is the name.
    return describeRegularFile(full, slash == std::string::npos ? full : full.substr(slash + 1), file);
}

}  // namespace

int nimbolt_piece_count(const char* path, uint64_t piece_bytes, uint32_t* count) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (path == nullptr || count == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        // Only the file's size is needed for the count; nothing is coded here.
        FileListEntry file;
        if (!describePath(path, file))
            return fail(NIMBOLT_ERROR_IO, std::string(path) + ": not a regular file");
        *count = pieceCount(file.size, piece_bytes);
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_encode_file_piece(nimbolt_encoder* encoder, const char* path, uint64_t piece_bytes, uint32_t index,
                              nimbolt_bytes* entry) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (encoder == nullptr || path == nullptr || entry == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        entry->data = nullptr;
        entry->size = 0;
        FileListEntry file;
        if (!describePath(path, file))
            return fail(NIMBOLT_ERROR_IO, std::string(path) + ": not a regular file");
        // The count is worked out anew from the file's present size, so an index that
        // nimbolt_piece_count allowed is refused if the file has since shrunk below that piece.
        if (index < 1 || index > pieceCount(file.size, piece_bytes))
            return fail(NIMBOLT_ERROR_USAGE, std::string(path) + ": no piece " + std::to_string(index));
        FILE* source = openRegularForReading(file.path);
        std::vector<uint8_t> bytes;
        // `source` is a plain FILE* with no owner, so an exception has to be caught to close it;
        // it is then thrown on for guarded() to turn into a status.
        try {
            EntryTrailer stamp;
            // One result sets both flags, so the mode and the time are either both stored or both
            // left out.
            stamp.hasMode = stamp.hasTime = readUnixStamp(fileno(source), stamp.mode, stamp.timeNanoseconds);
            EntrySettings settings = encoder->settings;
            settings.trickText = encoder->trickText.empty() ? nullptr : encoder->trickText.c_str();
            encodeFilePiece(file, fileno(source), stamp, piece_bytes, index, settings, encoder->pool.get(),
                            encoder->engines, bytes);
        } catch (...) {
            std::fclose(source);
            throw;
        }
        std::fclose(source);
        if (!giveBytes(bytes, entry))
            return fail(NIMBOLT_ERROR_MEMORY, "out of memory");
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_writer_open_file(const char* path, nimbolt_writer** writer) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (path == nullptr || writer == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        *writer = nullptr;
        struct stat info;
        // A path that stat cannot find is no error here, as the first append creates the file. An
        // existing one is checked now, so a wrong file is refused at opening and not only at the
        // first append.
        if (stat(path, &info) == 0) {
            if (!S_ISREG(info.st_mode))
                return fail(NIMBOLT_ERROR_IO, std::string(path) + ": not a regular file");
            if (!isArchiveOrEmpty(path))
                return fail(NIMBOLT_ERROR_DAMAGE, std::string("read/write for file ") + path + ": not a NIMBOLT archive");
        }
        std::unique_ptr<nimbolt_writer> made(new nimbolt_writer);
        made->path = path;
        *writer = made.release();
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_writer_open_memory(nimbolt_writer** writer) {
    return guarded(NIMBOLT_ERROR_MEMORY, [&] {
        if (writer == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        *writer = new nimbolt_writer;
        (*writer)->inMemory = true;
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_writer_add(nimbolt_writer* writer, const void* entry, size_t size) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (writer == nullptr || entry == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        const uint8_t* bytes = static_cast<const uint8_t*>(entry);
        // The size is tested first, so that readLE32 never reads past a short buffer. Five bytes
        // are the four of the magic and at least one more; the rest of the entry is not examined.
        if (size < 5 || readLE32(bytes) != kEntryMagic)
            return fail(NIMBOLT_ERROR_USAGE, "not an entry (no entry magic)");
        if (writer->inMemory) {
            // Inserting bytes at the end of a vector either succeeds or, when memory runs out,
            // leaves it unchanged, which keeps the append all or nothing.
            writer->memory.insert(writer->memory.end(), bytes, bytes + size);
        } else {
            const std::vector<uint8_t> copy(bytes, bytes + size);
            appendEntry(writer->path, copy);
        }
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_writer_add_file(nimbolt_writer* writer, nimbolt_encoder* encoder, const char* path) {
    // Starts out empty because nimbolt_encode_file returns on a missing argument before it touches
    // the entry, and nimbolt_free below runs in every case.
    nimbolt_bytes entry = {nullptr, 0};
    // A null encoder or path is reported by this call, a null writer only by nimbolt_writer_add,
    // after the file has been coded. Freeing the entry leaves the message alone, so the one from
    // the failing step survives.
    int status = nimbolt_encode_file(encoder, path, &entry);
    if (status == NIMBOLT_OK)
        status = nimbolt_writer_add(writer, entry.data, entry.size);
    nimbolt_free(&entry);
    return status;
}

// Hands out the vector's own storage, not a copy; a later append may move it, which ends the
// pointer's life. Before the first entry the size is 0 and the pointer may be null.
int nimbolt_writer_contents(nimbolt_writer* writer, const uint8_t** data, size_t* size) {
    if (writer == nullptr || data == nullptr || size == nullptr)
        return fail(NIMBOLT_ERROR_USAGE, "missing argument");
    if (!writer->inMemory)
        return fail(NIMBOLT_ERROR_USAGE, "the writer writes to a file");
    *data = writer->memory.data();
    *size = writer->memory.size();
    return NIMBOLT_OK;
}

void nimbolt_writer_free(nimbolt_writer* writer) { delete writer; }

namespace {

// Both ways of opening end here. `memory` is the stream that nimbolt_reader_free must close, or
// null when the walk opened the archive by its path.
int openReader(std::unique_ptr<ArchiveReader> walk, FILE* memory, nimbolt_reader** reader) {
    std::unique_ptr<nimbolt_reader> made(new nimbolt_reader);
    made->walk = std::move(walk);
    made->memory = memory;
    *reader = made.release();
    return static_cast<int>(NIMBOLT_OK);
}

}  // namespace

int nimbolt_reader_open_file(const char* path, nimbolt_reader** reader) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (path == nullptr || reader == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        *reader = nullptr;
        // Read under the archive's shared lock, with the journal of an
        // interrupted append applied, as d, t and l read it.
        std::unique_ptr<ArchiveReader> walk(new ArchiveReader(path, ArchiveReader::Lock::shared));
        return openReader(std::move(walk), nullptr, reader);
    });
}

int nimbolt_reader_open_memory(const void* data, size_t size, nimbolt_reader** reader) {
    return guarded(NIMBOLT_ERROR_MEMORY, [&] {
        if (reader == nullptr || (data == nullptr && size > 0))
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        *reader = nullptr;
        // An empty archive has nothing to read; fmemopen needs at least one byte.
        static char nothing = 0;
        // The const_cast only satisfies fmemopen's signature: the stream is opened for reading, so
        // the caller's bytes are not written. They are not copied either, which is why they must
        // outlive the reader.
        FILE* archive = size > 0 ? fmemopen(const_cast<void*>(data), size, "rb") : fmemopen(&nothing, 1, "rb");
        if (archive == nullptr)
            return fail(NIMBOLT_ERROR_MEMORY, "out of memory");
        std::unique_ptr<ArchiveReader> walk(new ArchiveReader(archive, "archive in memory", size > 0 ? 0 : 1));
        return openReader(std::move(walk), archive, reader);
    });
}

int nimbolt_reader_next(nimbolt_reader* reader, nimbolt_entry_info* info) {
    return guarded(NIMBOLT_ERROR_DAMAGE, [&] {
        if (reader == nullptr || info == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        if (reader->broken)
            return fail(NIMBOLT_ERROR_USAGE, "the reader stopped at a damaged entry");
        // The previous entry is dropped before the walk moves on, so after the end or a failure
        // nimbolt_reader_data reports that no entry is decoded and does not return old bytes.
        reader->hasCurrent = false;
        reader->current = DecodedEntry();
        // Set ahead of the work and taken back on success: an exception from nextEntry or
        // readEntry leaves this body at once, and the reader then stays marked as broken with no
        // catch block here.
        reader->broken = true;
        ArchiveReader& walk = *reader->walk;
        if (!walk.nextEntry()) {
            // Reaching the end is not damage, so the mark is taken back and the reader stays
            // usable.
            reader->broken = false;
            return static_cast<int>(NIMBOLT_END);
        }
        // The lease is held for this call only, while the shelf belongs to the reader and serves
        // the next entry too.
        EngineLease lease(reader->engines);
        CodingContext context;
        context.engine = &lease.engine();
        reader->current = readEntry(context, walk.file(), walk.path(), walk.entryNumber());
        reader->broken = false;
        reader->hasCurrent = true;
        const DecodedEntry& entry = reader->current;
        reader->currentName = entry.name;
        reader->currentFolder = entry.trailer.hasFolder ? entry.trailer.folder : "";
        info->name = reader->currentName.c_str();
        info->folder = reader->currentFolder.c_str();
        info->length = entry.header.fileLength;
        info->offset = static_cast<uint64_t>(reader->walk->entryStart());
        // The walk's length leaves out the four bytes of the magic, which the interface counts:
        // 100 becomes 104.
        info->packed_length = reader->walk->packedLength() + 4;
        // The model word holds the order less 2 above nine bits for the memory, in steps of 48 MB
        // less one. For 5183, 5183 >> 9 is 10, so the order is 12; the low bits are 63, so the
        // memory is 64 * 48 = 3072 MB.
        info->order = (entry.header.modelWord >> 9) + 2;
        info->memory_mb = ((entry.header.modelWord & 0x1FF) + 1) * 48;
        info->trick = entry.trickBytes.empty() ? 0 : entry.trickBytes[0];
        info->has_checksum = entry.trailer.hasChecksum ? 1 : 0;
        info->checksum = entry.trailer.checksum;
        info->has_mode = entry.trailer.hasMode ? 1 : 0;
        info->mode = entry.trailer.mode;
        // Without an exact time the DOS stamp has to do, which counts in steps of two seconds.
        info->mtime_ns = entry.trailer.hasTime
                             ? entry.trailer.timeNanoseconds
                             : entrySeconds(entry.header) * 1000000000;
        info->attributes = entry.header.attributes;
        return static_cast<int>(NIMBOLT_OK);
    });
}

int nimbolt_reader_data(nimbolt_reader* reader, const uint8_t** data, size_t* size) {
    if (reader == nullptr || data == nullptr || size == nullptr)
        return fail(NIMBOLT_ERROR_USAGE, "missing argument");
    // True before the first nimbolt_reader_next, after the end and after a failed decode; in these
    // cases there are no bytes to point to.
    if (!reader->hasCurrent)
        return fail(NIMBOLT_ERROR_USAGE, "no entry decoded");
    *data = reader->current.data->begin();
    *size = static_cast<size_t>(reader->current.data->capacity);
    return NIMBOLT_OK;
}

namespace {

// The tests run in this order, so a trailer with several of these marks counts as the first that
// matches. nimbolt_reader_kind and nimbolt_reader_extract both ask here and so agree.
int kindOf(const EntryTrailer& trailer) {
    return trailer.hasHardLink     ? NIMBOLT_KIND_HARD_LINK
           : trailer.symbolicLink ? NIMBOLT_KIND_SYMBOLIC_LINK
           : trailer.folderEntry  ? NIMBOLT_KIND_FOLDER
                                  : NIMBOLT_KIND_FILE;
}

}  // namespace

int nimbolt_reader_kind(nimbolt_reader* reader, int* kind, const char** target) {
    if (reader == nullptr || kind == nullptr)
        return fail(NIMBOLT_ERROR_USAGE, "missing argument");
    if (!reader->hasCurrent)
        return fail(NIMBOLT_ERROR_USAGE, "no entry decoded");
    const DecodedEntry& entry = reader->current;
    *kind = kindOf(entry.trailer);
    if (target != nullptr) {
        *target = nullptr;
        if (*kind == NIMBOLT_KIND_HARD_LINK) {
            reader->currentTarget = entry.trailer.hardLinkPath;
            *target = reader->currentTarget.c_str();
        } else if (*kind == NIMBOLT_KIND_SYMBOLIC_LINK) {
            // A symbolic link's text is the entry's data, which has a length but no closing zero;
            // the copy in a std::string supplies the zero that a C caller needs.
            reader->currentTarget.assign(reinterpret_cast<const char*>(entry.data->begin()),
                                         static_cast<size_t>(entry.data->capacity));
            *target = reader->currentTarget.c_str();
        }
    }
    return NIMBOLT_OK;
}

int nimbolt_reader_extract(nimbolt_reader* reader, const char* path) {
    return guarded(NIMBOLT_ERROR_IO, [&] {
        if (reader == nullptr || path == nullptr)
            return fail(NIMBOLT_ERROR_USAGE, "missing argument");
        if (!reader->hasCurrent)
            return fail(NIMBOLT_ERROR_USAGE, "no entry decoded");
        // A link or a folder is not a file's data: written as one it would
        // be an empty file or a file holding the link's text.
        const DecodedEntry& decoded = reader->current;
        if (isOtherEntry(decoded.trailer)) {
            const std::string stored = storedPathOf(reader->currentFolder, reader->currentName);
            const int kind = kindOf(decoded.trailer);
            const char* what = kind == NIMBOLT_KIND_HARD_LINK      ? "a hard link"
                               : kind == NIMBOLT_KIND_SYMBOLIC_LINK ? "a symbolic link"
                                                                    : "a folder";
            return fail(NIMBOLT_ERROR_USAGE, "entry " + stored + " is " + what +
                                                 ", not a file: not extracted (nimbolt d restores it)");
        }
        // Written beside the target under a fresh name, then renamed over it:
        // the target appears only complete, and an old file stays until then.
        const std::string target = path;
        // The temporary file lies in the target's own folder, because rename() replaces a file in
        // one step only within one file system.
        std::string temporary = target + ".nimbolt-XXXXXX";
        // mkstemp writes the name it chose over the X's, so it needs a writable buffer with a
        // closing zero and not the string itself.
        std::vector<char> pattern(temporary.begin(), temporary.end());
        pattern.push_back('\0');
        const int descriptor = mkstemp(pattern.data());
        if (descriptor < 0)
            return fail(NIMBOLT_ERROR_IO, "can`t open file " + target + ": " + systemErrorText(errno));
        // Takes over the name that was really created; the rename and the unlink below depend on
        // it.
        temporary = pattern.data();
        const StreamBuffer& data = *reader->current.data;
        const uint8_t* at = data.begin();
        size_t left = static_cast<size_t>(data.capacity);
        bool ok = true;
        // write() may take fewer bytes than offered: with 10 left and 6 written, the pointer moves
        // on by 6 and the next round offers 4. Empty data skips the loop and gives an empty file.
        while (ok && left > 0) {
            const ssize_t wrote = write(descriptor, at, left);
            ok = wrote > 0;
            if (ok) {
                at += wrote;
                left -= static_cast<size_t>(wrote);
            }
        }
        const int writeError = errno;
        const EntryTrailer& trailer = reader->current.trailer;
        // Only the nine permission bits are applied, so 0104755 becomes 0755 and set-user-ID and
        // similar bits are dropped. The mode has to be set in any case, as mkstemp creates files
        // only their owner can use.
        const mode_t mode = trailer.hasMode ? (trailer.mode & 0777) : 0644;
        // fsync comes before the rename, so that the target's name does not come to stand for data
        // that has not reached the disk.
        ok = ok && fchmod(descriptor, mode) == 0 && fsync(descriptor) == 0;
        const int64_t nanoseconds = trailer.hasTime ? trailer.timeNanoseconds
                                                    : entrySeconds(reader->current.header) *
                                                          1000000000;
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is; only the modification time comes from the entry.
        times[0].tv_nsec = UTIME_OMIT;
        // Rounds down where C++ division rounds toward zero, since tv_nsec must lie in
        // 0..999999999. For -1500000000 the quotient is -1 with a negative remainder, so tv_sec
        // becomes -2 and tv_nsec 500000000.
        times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0));
        times[1].tv_nsec = static_cast<long>(nanoseconds - static_cast<int64_t>(times[1].tv_sec) * 1000000000);
        // Set after the last write, which would otherwise replace the time with the present one.
        ok = ok && futimens(descriptor, times) == 0;
        // close() stands on the left of && so that the descriptor is closed even when an earlier
        // step failed.
        ok = close(descriptor) == 0 && ok;
        // After a failed step the rename is not tried; either way the temporary file is removed
        // and an existing target keeps its old contents.
        if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = ok ? errno : writeError;
            unlink(temporary.c_str());
            return fail(NIMBOLT_ERROR_IO, "read/write for file " + target + ": " + systemErrorText(error));
        }
        return static_cast<int>(NIMBOLT_OK);
    });
}

void nimbolt_reader_free(nimbolt_reader* reader) {
    // Needed here, unlike in the other free functions, because the reader is used before the
    // delete.
    if (reader == nullptr)
        return;
    // The walk goes first because it reads from the stream closed next. It does not own that
    // stream, so a memory archive's stream is closed here; for a file archive `memory` is null.
    reader->walk.reset();
    if (reader->memory != nullptr)
        std::fclose(reader->memory);
    delete reader;
}

}  // extern "C"
