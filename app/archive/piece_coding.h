// Pieces: data that cannot or should not be one entry (standard input, a file
// over the single-entry limit, a file cut with -s) stored as a run of entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/files/restore_file.h"

class EngineShelf;
class SharedProgress;
class WorkerPool;

// The largest piece: the single-entry limit.
constexpr uint64_t kMaxPieceBytes = static_cast<uint64_t>(kMaxFileLength);

// Piece size in MB for files over the single-entry limit and for standard
// input when -s is not given. Measured with bench/pieces_bench.sh sizecost
// (-t0): against 256 MB pieces, 1024 MB pieces are 0.2% larger on a Linux
// source tar (1.37 GB) and 0.9% on a mixed tar (317 MB, one entry), 64 MB
// pieces 0.6% larger and 1.0% smaller; 256 MB pieces code in parallel where
// 1024 MB pieces keep a 1 GB stream on one core (116 s against 760 s).
constexpr uint32_t kDefaultPieceMegabytes = 256;

// The stored name of piece `index` (1 for the first) of `name`: "dump.sql.000001",
// six digits (more once there are more pieces), so the names sort in order.
std::string pieceName(const std::string& name, uint32_t index);

// The identifier of a whole: the CRC-32 of its first piece above the CRC-32 of
// its name, time and piece size. It is the same whenever the same data are
// cut the same way, so archives stay reproducible (-j1 and -j15 write the
// same bytes), and it tells apart the wholes that can meet in one archive.
uint64_t wholeIdOf(const std::string& name, int64_t lastWriteTime, uint64_t pieceBytes, uint32_t firstPieceCrc);

// Codes the data read from `descriptor` to its end, `pieceBytes` at a time,
// into entries handed to `sink` in order. `file` gives the name and stamps;
// `unixStamp` the trailer's mode and time. When everything fits into the
// first piece, that is one ordinary entry under the plain name (no piece
// record); otherwise every piece is an entry named pieceName() with its piece
// record, and the last one carries the whole's length and CRC-32. Up to
// `inFlight` pieces are coded at once on `pool` (null: one after another),
// each with an engine taken from `engines`, the run's shelf;
// only those and one piece read ahead are held in memory. `progress` (if any)
// is called with the bytes read so far; `shown` (if any) counts the bytes
// coded, on whichever worker, for the live indicator. Returns the number of entries.
uint32_t encodePieces(const FileListEntry& file, int descriptor, const EntryTrailer& unixStamp, uint64_t pieceBytes,
                      const EntrySettings& settings, WorkerPool* pool, EngineShelf& engines, unsigned inFlight,
                      const std::function<void(const std::vector<uint8_t>& entry)>& sink,
                      const std::function<void(uint64_t bytesRead)>& progress = nullptr,
                      SharedProgress* shown = nullptr);

// How many entries encodePieces makes of `length` bytes cut into pieces of
// `pieceBytes` (one for data that fit into one piece, and for no data).
uint32_t pieceCount(uint64_t length, uint64_t pieceBytes);

// Piece `index` (1 for the first) of the regular file open at `descriptor`
// as one entry, byte for byte the one encodePieces makes of it: so the pieces
// of one file can be coded apart (on other machines) and joined in order.
// Reads the file's first piece for the whole's identifier and, for the last
// piece, the whole file for its CRC-32.
void encodeFilePiece(const FileListEntry& file, int descriptor, const EntryTrailer& unixStamp, uint64_t pieceBytes,
                     uint32_t index, const EntrySettings& settings, WorkerPool* pool, EngineShelf& engines,
                     std::vector<uint8_t>& entry);

// Joins the pieces of wholes as entries arrive in archive order and says what
// is wrong with the run: a piece of another whole while one is open, a piece
// missing, repeated or out of order, a last piece whose length or CRC-32
// disagrees with the pieces. Messages name the piece ("dump.sql.000003").
class PieceJoin {
public:
    // Takes the next entry's trailer and name: "" when it is in order (the
    // caller then adds its data with add()), otherwise what is wrong.
    std::string accept(const EntryTrailer& trailer, const std::string& name);
    // The data of the piece just accepted.
    void add(const uint8_t* data, size_t length);
    // The length of the piece just accepted, for a reader that does not
    // decode its data (l): the whole's CRC-32 is then not checked.
    void addUnread(uint64_t length);
    // True when the piece just added completed its whole: "" when the whole
    // is right, otherwise what is wrong.
    bool wholeDone() const { return open_ && finished_; }
    std::string finishWhole();
    // At the end of the archive (or before an entry that is not a piece): what
    // is missing, or "".
    std::string checkClosed() const;
    bool inWhole() const { return open_; }
    // The whole's name (the first piece's name without its suffix).
    const std::string& wholeName() const { return wholeName_; }
    uint32_t pieces() const { return nextIndex_ - 1; }
    uint64_t wholeLength() const { return length_; }

private:
    bool open_ = false;
    bool finished_ = false;
    uint64_t id_ = 0;
    uint32_t nextIndex_ = 1;
    uint64_t length_ = 0;
    uint32_t crc_ = 0;
    bool unread_ = false;  // a piece was added by its length only
    PieceRecord last_;
    std::string wholeName_;
    std::string lastName_;
};

// The name a piece's entry was stored under without its suffix ("dump.sql" for
// "dump.sql.000002"); the name itself when it has no such suffix.
std::string wholeNameOf(const std::string& pieceEntryName);

// A whole being restored from its pieces: its temporary file, which becomes
// the whole under its name once the last piece is in and checked (null: the
// whole is not written: declined, not chosen), and the join of the pieces'
// data as they are written, for the whole's length and CRC-32.
struct WholeRestore {
    std::unique_ptr<RestoreFile> output;
    bool declined = false;
    bool notChosen = false;
    std::string passedOver;  // another version of the whole is restored: what the last piece's line says
    PieceJoin join;
};

// The pieces of wholes as an archive's entries come: their order, checked as
// each entry is read (before its data), and the whole being restored.
struct PieceRestore {
    PieceJoin join;
    std::shared_ptr<WholeRestore> whole;
};
