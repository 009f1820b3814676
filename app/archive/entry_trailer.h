// The entry trailer: records after the last trick byte of the header stream
// that carry the file's checksum, Unix mode, exact time and the fingerprint of
// the word dictionary. Trick decoders read only the bytes their encoders
// wrote, so decoders that know nothing of the trailer never read these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/files/platform_files.h"

struct StreamBuffer;

// Record tags. Each record is a tag byte, a length byte and that many value
// bytes, numbers most significant byte first.
constexpr uint8_t kTrailerChecksum = 'K';    // 4 bytes: CRC-32 of the file's data
constexpr uint8_t kTrailerMode = 'M';        // 2 bytes: Unix permission bits (mode & 07777)
constexpr uint8_t kTrailerTime = 'T';        // 8 bytes: modification time, signed nanoseconds since 1970
constexpr uint8_t kTrailerDictionary = 'W';  // 4 bytes: CRC-32 of the word dictionary file
constexpr uint8_t kTrailerFolder = 'P';      // the file's folder below the archived tree, '/'-separated
constexpr uint8_t kTrailerFolderStamp = 'D'; // 10 bytes: mode (2) and time (8, as 'T') of one folder component
// The closing record, the last of every trailer written since it was added:
// 6 bytes, the trailer's length (2: from its first record to the end of the
// header stream, this record included) and the CRC-32 of every byte of the
// header stream before that CRC (4). A decoder finds it at the end of the
// header stream, and with it the trailer, before the tricks run.
constexpr uint8_t kTrailerEnd = 'E';
constexpr int32_t kClosingRecordBytes = 8;
constexpr uint8_t kTrailerPiece = 'S';       // 20 bytes, or 32 in the last piece: one piece of a whole (below)
// Entries that restore as something else than a file of their data. Each
// keeps data that a decoder knowing nothing of these records restores
// harmlessly: an empty file for a hard link or a folder, a small file holding
// the target text for a symbolic link.
constexpr uint8_t kTrailerHardLink = 'H';     // 1..255 bytes: the stored path of the earlier entry of the same file; no data
constexpr uint8_t kTrailerSymbolicLink = 'L'; // 0 bytes: the entry is a symbolic link, its data the link's text
constexpr uint8_t kTrailerFolderEntry = 'F';  // 0 bytes: the entry is a folder (no data; 'M' and 'T' are its own)
// 1 to 8 bytes (as few as the number needs): the coded length of the entry's
// data streams (every byte after the header stream up to the next entry), so
// that a reader can step from one entry's header stream to the next entry's
// magic without decoding the data. Written just before the closing record,
// whose CRC-32 covers it.
constexpr uint8_t kTrailerIndex = 'I';

// An entry that holds one piece of a larger whole (standard input, a file cut
// with -s or over the single-entry limit): the whole's identifier (random,
// the same in every piece), the piece's index (1 for the first) and its
// offset in the whole; the last piece also carries the whole's length and
// CRC-32. Value: identifier (8), index (4), offset (8) [, length (8), CRC (4)].
struct PieceRecord {
    uint64_t wholeId = 0;
    uint32_t index = 0;
    uint64_t offset = 0;
    bool last = false;
    uint64_t wholeLength = 0;
    uint32_t wholeCrc = 0;
};

// What the trailer of one entry holds; a record that is absent has its flag clear.
struct EntryTrailer {
    // How the remainder of the header stream read: nothing there (an entry
    // without trailer, from -p or another encoder: no checksum), records that
    // include 'K' (checked), or anything else (damage: every flag clear and
    // `damage` says what is wrong).
    enum class State { absent, records, damaged };
    State state = State::absent;
    std::string damage;
    bool closed = false;  // the trailer ends with the closing record (whose checks it passed)

    bool hasChecksum = false;
    uint32_t checksum = 0;
    bool hasMode = false;
    uint16_t mode = 0;
    bool hasTime = false;
    int64_t timeNanoseconds = 0;
    bool hasDictionary = false;
    uint32_t dictionaryCrc = 0;
    // -r: the folder the file came from, and one stamp per component of it,
    // outermost first (one 'D' record each, after the 'P' record).
    bool hasPiece = false;
    PieceRecord piece;
    bool hasFolder = false;
    std::string folder;
    std::vector<FolderStamp> folderStamps;
    // At most one of these: the entry is a hard link to the earlier entry
    // stored as `hardLinkPath`, a symbolic link, or a folder.
    bool hasHardLink = false;
    std::string hardLinkPath;
    bool symbolicLink = false;
    bool folderEntry = false;
    // The index record: the coded length of the data streams.
    bool hasIndex = false;
    uint64_t dataLength = 0;
};

// Appends the records whose flags are set, in the order K, M, T, W, S, then
// P and its D records, then H, L or F, then I, and the closing record after them.
void putTrailer(StreamBuffer* header, const EntryTrailer& trailer);

// For a header stream (reading mode) whose trailer putTrailer wrote with an
// index record of length 0 (the data streams are coded before the header
// stream, which then states their coded length): a new header stream with the
// same bytes, order cap and variant, whose index record states `dataLength`
// and whose closing record matches. Null when `header` does not end with
// that index record and a closing record.
StreamBuffer* sealedHeaderStream(const StreamBuffer* header, uint64_t dataLength);

// Reads what remains of `header` (reading mode, cursor after the last trick
// byte) as records. Unknown tags are skipped by their length (a record type
// added later comes with 'K' all the same). State::damaged, with every flag
// clear, for: a remainder that is not a sequence of whole records, a known tag
// with another length than its own, a known tag twice ('D' excepted), records
// without 'K', 'D' records that do not match the components of 'P', more
// than one of 'H', 'L' and 'F' (or one of them in a piece, an 'L' or 'F'
// with a value, an empty 'H'), a closing
// record that is not the last, states another length than the remainder's or
// another CRC-32 than the header stream's, and trick bytes that ran past the
// end of the header stream.
EntryTrailer readTrailer(StreamBuffer* header);

// The trailer named by the closing record at the end of `header` (reading
// mode), read before the tricks run: true when the header stream ends with a
// closing record whose CRC-32 matches, whose trailer starts after offset
// `from` (the trick number, at least, comes first) and reads as a trusted
// trailer; `start` is then the trailer's offset. False for entries written
// before the closing record, without trailer, or damaged.
bool findClosedTrailer(const StreamBuffer* header, int32_t from, int32_t& start, EntryTrailer& trailer);

// For entries without the closing record: the fingerprint of the word
// dictionary, looked for before the tricks run (the dictionary is needed in
// the middle of decoding, while such a trailer can only be found after it):
// the last 'W' record of `header` from offset `from` on whose bytes up to the
// end read as whole records. False when there is none.
bool findDictionaryRecord(const StreamBuffer* header, int32_t from, uint32_t& dictionaryCrc);

// CRC-32 (the polynomial of zlib, gzip and PNG) of `length` bytes.
uint32_t dataChecksum(const uint8_t* bytes, size_t length);
// The CRC-32 of bytes that follow those whose CRC-32 is `crc` (0 for none):
// dataChecksum of a whole read part by part.
uint32_t continueChecksum(uint32_t crc, const uint8_t* bytes, size_t length);
