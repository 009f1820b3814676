// Cutting data into piece entries as it is read, and joining pieces as they are restored.
#include "app/archive/piece_coding.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>

#include "app/run/shared_progress.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"
#include "tricks/coding_context.h"

namespace {


// Reads up to `length` bytes (fewer only at the end of the data) into a new buffer.
std::unique_ptr<StreamBuffer> readPiece(int descriptor, uint64_t length, const std::string& name) {
    // Callers clamp the length to kMaxPieceBytes first, since reset takes a signed 32-bit count.
    std::unique_ptr<StreamBuffer> piece(new StreamBuffer(0, 128, nullptr));
    piece->reset(static_cast<int32_t>(length));
    uint8_t* at = piece->begin();
    uint64_t got = 0;
    // A read may return less than asked, from a pipe for instance, so the loop goes on until the
    // piece is full or read returns 0.
    while (got < length) {
        const ssize_t read = ::read(descriptor, at + got, static_cast<size_t>(length - got));
        if (read == 0)
            break;
        if (read < 0) {
            // A signal interrupted the call before any byte was transferred, so the same range is
            // asked for again.
            if (errno == EINTR)
                continue;
            fatalSystemError<ErrorText::readWrite>(errno, name.c_str());
        }
        got += static_cast<uint64_t>(read);
    }
    // encodePieces takes the capacity as the piece's length and compares it with the piece size to
    // detect the end, so a short piece must not keep the full capacity. At the end of the data the
    // result is an empty buffer, not null.
    if (got < length) {
        // Trimmed to what was read: the buffer's length is the piece's.
        std::unique_ptr<StreamBuffer> shorter(new StreamBuffer(0, 128, nullptr));
        shorter->reset(static_cast<int32_t>(got));
        if (got > 0)
            std::memcpy(shorter->begin(), piece->begin(), static_cast<size_t>(got));
        return shorter;
    }
    return piece;
}

// One piece on its way: coded on a worker, then handed on in order.
struct PieceJob {
    std::unique_ptr<StreamBuffer> input;  // the piece's data until it is coded
    std::vector<uint8_t> entry;
    // Set on the worker and rethrown by finishOldest on the calling thread, so failures surface in
    // piece order.
    std::exception_ptr error;
};

}  // namespace

// Pads the index to at least six digits: "a.txt" and 1 give "a.txt.000001". An index above 999999
// simply takes more digits, which wholeNameOf also accepts.
std::string pieceName(const std::string& name, uint32_t index) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06u", index);
    return name + suffix;
}

// Undoes pieceName: a last dot followed by six or more digits, and nothing else, is cut off.
// "a.txt.000001" has 12 characters with the dot at 5, so 7 remain and "a.txt" is returned;
// "a.12345" leaves only 6 and comes back unchanged, as does a name with no dot.
std::string wholeNameOf(const std::string& pieceEntryName) {
    const size_t dot = pieceEntryName.rfind('.');
    if (dot == std::string::npos || pieceEntryName.size() - dot < 7)
        return pieceEntryName;
    for (size_t i = dot + 1; i < pieceEntryName.size(); ++i)
        if (pieceEntryName[i] < '0' || pieceEntryName[i] > '9')
            return pieceEntryName;
    return pieceEntryName.substr(0, dot);
}

// Puts the first piece's CRC-32 in the high half and a checksum of name, time and piece size in
// the low half. encodePieces and encodeFilePiece must pass the same values, the piece size after
// clamping, or pieces of one file would not join.
uint64_t wholeIdOf(const std::string& name, int64_t lastWriteTime, uint64_t pieceBytes, uint32_t firstPieceCrc) {
    uint8_t stamp[16];
    // Shifting fixes the byte order as lowest first whatever the machine: a piece size of 0x100000
    // puts 0x10 in stamp[10].
    for (int i = 0; i < 8; ++i) {
        stamp[i] = static_cast<uint8_t>(static_cast<uint64_t>(lastWriteTime) >> (8 * i));
        stamp[8 + i] = static_cast<uint8_t>(pieceBytes >> (8 * i));
    }
    uint32_t described = continueChecksum(0, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    described = continueChecksum(described, stamp, sizeof stamp);
    return (static_cast<uint64_t>(firstPieceCrc) << 32) | described;
}

// Reads the descriptor from its current position to the end, codes up to `inFlight` pieces at once
// and passes the finished entries to `sink` in piece order on the calling thread. Returns the
// number of pieces, which is 1 even for empty data.
uint32_t encodePieces(const FileListEntry& file, int descriptor, const EntryTrailer& unixStamp, uint64_t pieceBytes,
                      const EntrySettings& settings, WorkerPool* pool, EngineShelf& engines, unsigned inFlight,
                      const std::function<void(const std::vector<uint8_t>& entry)>& sink,
                      const std::function<void(uint64_t bytesRead)>& progress, SharedProgress* shown) {
    if (pieceBytes == 0 || pieceBytes > kMaxPieceBytes)
        pieceBytes = kMaxPieceBytes;
    // With 0 the loop after submit would go on once `running` is empty and finishOldest would take
    // the front of an empty queue. With 1, each piece is finished before the next is submitted.
    if (inFlight == 0)
        inFlight = 1;
    const std::string name = file.name.empty() ? file.path : file.name;
    uint64_t wholeId = 0;
    uint64_t offset = 0;
    uint32_t wholeCrc = 0;
    uint32_t index = 0;
    // Kept in submission order, which is piece order. The queue owns the jobs that the workers
    // reach by plain pointer, so an item may be removed only after its job has finished.
    std::deque<std::pair<size_t, std::unique_ptr<PieceJob>>> running;
    // Each piece is a job of one group; a job keeps its own failure, which
    // becomes the run's when its turn to be handed on comes.
    JobGroup group(pool, JobGroup::Level::inner, JobGroup::Waiter::helps);

    // Hands on the oldest piece once it is coded.
    auto finishOldest = [&] {
        const size_t id = running.front().first;
        // The group waits for a number of jobs, not for a given one. With three unfinished it
        // waits until at most two are left, then looks again whether the oldest was the one that
        // ended.
        while (!group.finished(id)) {
            size_t unfinished = 0;
            for (const auto& item : running)
                unfinished += group.finished(item.first) ? 0 : 1;
            group.waitUntilAtMost(unfinished - 1);
        }
        PieceJob& job = *running.front().second;
        // Checked before the sink call, so neither a failed piece nor one after it is handed on;
        // earlier pieces have been by then.
        if (job.error)
            std::rethrow_exception(job.error);
        sink(job.entry);
        running.pop_front();
    };
    // Stops every piece still being coded, so none outlives this call.
    auto drain = [&] {
        // Waiting comes before clearing, because running jobs still use their PieceJob and the
        // caller's settings and engines.
        group.cancelAndWait();
        running.clear();
    };

    try {
        std::unique_ptr<StreamBuffer> current = readPiece(descriptor, pieceBytes, name);
        for (;;) {
            const uint64_t length = static_cast<uint64_t>(current->capacity);
            // One piece read ahead tells whether this one is the last.
            std::unique_ptr<StreamBuffer> following;
            // A piece shorter than asked already met the end of the data, so nothing more is read.
            if (length == pieceBytes)
                following = readPiece(descriptor, pieceBytes, name);
            // Data of exactly two piece sizes give a full second piece and an empty `following`;
            // the second is then marked last and no empty third piece is written.
            const bool last = !following || following->capacity == 0;
            // Done here, in reading order and before the buffer moves to the job, since the
            // checksum runs on from one piece to the next.
            wholeCrc = continueChecksum(wholeCrc, current->begin(), static_cast<size_t>(length));
            ++index;
            // After one piece the running checksum is still that of the first piece alone, as
            // wholeIdOf needs.
            if (index == 1)
                wholeId = wholeIdOf(name, file.lastWriteTime, pieceBytes, wholeCrc);
            FileListEntry pieceFile = file;
            EntryTrailer stamp = unixStamp;
            if (!(last && index == 1)) {
                // Everything in one piece is an ordinary entry; otherwise each piece says where it belongs.
                pieceFile.name = pieceName(name, index);
                pieceFile.path = pieceFile.name;
                stamp.hasPiece = true;
                stamp.piece.wholeId = wholeId;
                stamp.piece.index = index;
                stamp.piece.offset = offset;
                stamp.piece.last = last;
                // Totals up to and including this piece, so they describe the whole only in the
                // last one, where PieceJoin::finishWhole reads them.
                stamp.piece.wholeLength = offset + length;
                stamp.piece.wholeCrc = wholeCrc;
            } else {
                pieceFile.path = name;
                pieceFile.name = name;
            }
            pieceFile.size = length;
            offset += length;
            // Counts the pieces taken up for coding, neither the one read ahead nor what has been
            // coded.
            if (progress)
                progress(offset);

            std::unique_ptr<PieceJob> owned(new PieceJob);
            PieceJob* job = owned.get();
            job->input = std::move(current);
            // pieceFile and stamp are copied because they end with this pass of the loop; settings
            // and engines are held by reference, which holds because this call does not return
            // before its jobs end.
            auto code = [job, pieceFile, stamp, &settings, pool, &engines, shown](const std::atomic<bool>&) {
                try {
                    SharedProgress::Share share(shown, pieceFile.size);
                    CodingContext context;
                    context.pool = pool;
                    context.engines = &engines;
                    if (share.showsAdvance())
                        context.progress = &share;
                    encodeEntryData(context, pieceFile, std::move(job->input), stamp, settings, job->entry);
                } catch (...) {
                    job->error = std::current_exception();
                }
            };
            const size_t id = group.submit(code);
            running.emplace_back(id, std::move(owned));
            // Keeps at most `inFlight` - 1 pieces queued while the next is read, which bounds the
            // memory held. After the last piece the queue is emptied completely.
            while (running.size() >= inFlight || (last && !running.empty()))
                finishOldest();
            if (last)
                break;
            current = std::move(following);
        }
    } catch (...) {
        // Reached for a failed read, sink or progress call as well as for a piece's own rethrown
        // error.
        drain();
        throw;
    }
    return index;
}

// Rounds up and agrees with the cuts encodePieces makes: length 25 with pieces of 10 gives 34 / 10
// = 3, length 20 gives 29 / 10 = 2, and length 0 gives 1.
uint32_t pieceCount(uint64_t length, uint64_t pieceBytes) {
    if (pieceBytes == 0 || pieceBytes > kMaxPieceBytes)
        pieceBytes = kMaxPieceBytes;
    const uint64_t count = length <= pieceBytes ? 1 : (length + pieceBytes - 1) / pieceBytes;
    return static_cast<uint32_t>(count);
}

namespace {

// `length` bytes of the file from `offset` into a new buffer (reading mode).
std::unique_ptr<StreamBuffer> readRange(int descriptor, uint64_t offset, uint64_t length, const std::string& name) {
    std::unique_ptr<StreamBuffer> range(new StreamBuffer(0, 128, nullptr));
    range->reset(static_cast<int32_t>(length));
    uint64_t got = 0;
    while (got < length) {
        // pread leaves the descriptor's position alone, so ranges can be read in any order.
        const ssize_t read = ::pread(descriptor, range->begin() + got, static_cast<size_t>(length - got),
                                     static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR)
            continue;
        // The range was computed from the listed file size, so an end of file inside it means the
        // file is shorter now; it is reported as EIO instead of yielding a short piece.
        if (read <= 0)
            fatalSystemError<ErrorText::readWrite>(read < 0 ? errno : EIO, name.c_str());
        got += static_cast<uint64_t>(read);
    }
    return range;
}

}  // namespace

// Makes a single piece, numbered from 1, without coding the others. It relies on file.size and a
// descriptor that supports pread, where encodePieces just reads on to the end.
void encodeFilePiece(const FileListEntry& file, int descriptor, const EntryTrailer& unixStamp, uint64_t pieceBytes,
                     uint32_t index, const EntrySettings& settings, WorkerPool* pool, EngineShelf& engines,
                     std::vector<uint8_t>& entry) {
    if (pieceBytes == 0 || pieceBytes > kMaxPieceBytes)
        pieceBytes = kMaxPieceBytes;
    const std::string name = file.name.empty() ? file.path : file.name;
    const uint64_t length = file.size;
    const uint32_t count = pieceCount(length, pieceBytes);
    if (index < 1 || index > count)
        fatalError<ErrorText::readWriteDetail>(name.c_str(), "no such piece");
    const uint64_t offset = static_cast<uint64_t>(index - 1) * pieceBytes;
    // For length 25 and pieces of 10, index 3 starts at 20 and holds the remaining 5.
    const uint64_t pieceLength = index < count ? pieceBytes : length - offset;
    std::unique_ptr<StreamBuffer> data = readRange(descriptor, offset, pieceLength, name);
    FileListEntry pieceFile = file;
    EntryTrailer stamp = unixStamp;
    pieceFile.size = pieceLength;
    if (count == 1) {
        pieceFile.path = name;
        pieceFile.name = name;
    } else {
        const uint64_t firstLength = pieceBytes < length ? pieceBytes : length;
        // The whole's identifier contains the first piece's checksum, so any later piece has to
        // read the first one again.
        const std::unique_ptr<StreamBuffer> first =
            index == 1 ? nullptr : readRange(descriptor, 0, firstLength, name);
        const StreamBuffer& firstPiece = index == 1 ? *data : *first;
        const uint32_t firstCrc = continueChecksum(0, firstPiece.begin(), static_cast<size_t>(firstLength));
        pieceFile.name = pieceName(name, index);
        pieceFile.path = pieceFile.name;
        stamp.hasPiece = true;
        stamp.piece.wholeId = wholeIdOf(name, file.lastWriteTime, pieceBytes, firstCrc);
        stamp.piece.index = index;
        stamp.piece.offset = offset;
        stamp.piece.last = index == count;
        // Only the last piece carries the totals, at the price of reading the whole file again,
        // one piece in memory at a time.
        if (stamp.piece.last) {
            // The whole's CRC-32, read piece by piece.
            uint32_t crc = 0;
            for (uint64_t at = 0; at < length; at += pieceBytes) {
                const uint64_t part = length - at < pieceBytes ? length - at : pieceBytes;
                const std::unique_ptr<StreamBuffer> range = readRange(descriptor, at, part, name);
                crc = continueChecksum(crc, range->begin(), static_cast<size_t>(part));
            }
            stamp.piece.wholeLength = length;
            stamp.piece.wholeCrc = crc;
        }
    }
    CodingContext context;
    context.pool = pool;
    context.engines = &engines;
    encodeEntryData(context, pieceFile, std::move(data), stamp, settings, entry);
}

// Checks that an entry may come next and returns "" or the problem. For an accepted piece, add or
// addUnread must follow once, before the next accept, since they advance the expected index and
// length.
std::string PieceJoin::accept(const EntryTrailer& trailer, const std::string& name) {
    finished_ = false;
    if (!trailer.hasPiece) {
        if (open_)
            return "piece " + pieceName(wholeName_, nextIndex_) + " is missing (the next entry is " + name + ")";
        return "";
    }
    const PieceRecord& piece = trailer.piece;
    if (!open_) {
        if (piece.index != 1)
            return "piece " + pieceName(wholeNameOf(name), 1) + " is missing (the first piece found is " + name + ")";
        open_ = true;
        id_ = piece.wholeId;
        // The first piece then goes through the same checks below as later ones, so its offset
        // must be 0.
        nextIndex_ = 1;
        length_ = 0;
        crc_ = 0;
        unread_ = false;
        wholeName_ = wholeNameOf(name);
    } else if (piece.wholeId != id_) {
        return "piece " + pieceName(wholeName_, nextIndex_) + " is missing (" + name + " belongs to another whole)";
    }
    // If piece 3 is expected, finding 2 is a repeat, while finding 5 means that 3 is missing.
    if (piece.index < nextIndex_)
        return "piece " + name + " is repeated";
    if (piece.index > nextIndex_)
        return "piece " + pieceName(wholeName_, nextIndex_) + " is missing (the next one found is " + name + ")";
    // Compares the stated offset with the bytes counted so far, so an earlier piece of the wrong
    // length shows up here.
    if (piece.offset != length_)
        return "piece " + name + " is out of place (offset " + std::to_string(piece.offset) + ", expected " +
               std::to_string(length_) + ")";
    // Kept only once every check has passed; add, addUnread and finishWhole work from this record.
    last_ = piece;
    lastName_ = name;
    return "";
}

// Takes the piece's complete data in one call, because each call counts as one piece.
void PieceJoin::add(const uint8_t* data, size_t length) {
    length_ += length;
    crc_ = continueChecksum(crc_, data, length);
    ++nextIndex_;
    finished_ = last_.last;
}

void PieceJoin::addUnread(uint64_t length) {
    length_ += length;
    // The running checksum now has a gap, so finishWhole skips the CRC-32 comparison for this
    // whole and checks the length alone.
    unread_ = true;
    ++nextIndex_;
    finished_ = last_.last;
}

std::string PieceJoin::finishWhole() {
    // Closed before the checks, so even a whole that fails them lets the next entry start afresh.
    open_ = false;
    finished_ = false;
    if (last_.wholeLength != length_)
        return wholeName_ + ": the pieces hold " + std::to_string(length_) + " bytes, the last piece says " +
               std::to_string(last_.wholeLength);
    if (!unread_ && last_.wholeCrc != crc_)
        return wholeName_ + ": checksum mismatch of the whole";
    return "";
}

// Meant for the end of the archive: with pieces 1 and 2 added and neither marked last, it names
// piece 000003 as missing.
std::string PieceJoin::checkClosed() const {
    if (!open_)
        return "";
    return "piece " + pieceName(wholeName_, nextIndex_) + " is missing (the archive ends)";
}
