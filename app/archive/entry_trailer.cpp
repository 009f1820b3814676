// Writing and reading the entry trailer's records.
#include "app/archive/entry_trailer.h"

#include <algorithm>

#include <zlib.h>

#include "base/stream_buffer.h"

namespace {

void putRecord(StreamBuffer* header, uint8_t tag, uint64_t value, int length) {
    header->putByte(tag);
    header->putByte(length);
    for (int shift = 8 * (length - 1); shift >= 0; shift -= 8)
        header->putByte(static_cast<int>((value >> shift) & 0xFF));
}

// The bytes the index record's value takes: as few as hold it, at least one.
int indexBytes(uint64_t value) {
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

void putNumber(StreamBuffer* header, uint64_t value, int length) {
    for (int shift = 8 * (length - 1); shift >= 0; shift -= 8)
        header->putByte(static_cast<int>((value >> shift) & 0xFF));
}

// Byte by byte: putByte grows the buffer, putBlock writes only into room it already has.
void putText(StreamBuffer* header, const std::string& text) {
    for (char c : text)
        header->putByte(static_cast<uint8_t>(c));
}

uint64_t readNumber(const uint8_t* bytes, int length) {
    uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// True when `length` bytes are a sequence of whole records: they end exactly
// at the end of a record.
bool wholeRecords(const uint8_t* bytes, size_t length) {
    size_t at = 0;
    while (at < length) {
        if (length - at < 2 || length - at - 2 < bytes[at + 1])
            return false;
        at += 2 + static_cast<size_t>(bytes[at + 1]);
    }
    return true;
}

// The value length of each known tag; kAnyLength for the folder (an empty or
// otherwise unsafe folder is refused when the entry is restored), kUnknownTag
// for every tag this program does not write.
constexpr int kAnyLength = 0;
constexpr int kUnknownTag = -1;
int knownLength(uint8_t tag) {
    switch (tag) {
    case kTrailerEnd:
        return kClosingRecordBytes - 2;
    case kTrailerChecksum:
    case kTrailerDictionary:
        return 4;
    case kTrailerMode:
        return 2;
    case kTrailerTime:
        return 8;
    case kTrailerFolder:
    case kTrailerHardLink:
    case kTrailerSymbolicLink:  // these two: 0 bytes, checked where they are read
    case kTrailerFolderEntry:
    case kTrailerIndex:  // 1 to 8 bytes: checked where it is read
    case kTrailerPiece:  // 20 bytes, 32 in the last piece: checked where it is read
        return kAnyLength;
    case kTrailerFolderStamp:
        return 10;
    default:
        return kUnknownTag;
    }
}

std::string quotedTag(uint8_t tag) { return std::string("'") + static_cast<char>(tag) + "'"; }

// What is wrong with the closing record at `at` of the trailer that starts at
// `start` of the header stream `header` and is `length` bytes long ("": nothing).
std::string closingRecordProblem(const uint8_t* header, size_t start, size_t at, size_t length) {
    if (at + kClosingRecordBytes != length)
        return "records after the closing record";
    const uint8_t* value = header + start + at + 2;
    const size_t stated = static_cast<size_t>(readNumber(value, 2));
    if (stated != length)
        return "the closing record states a trailer of " + std::to_string(stated) + " bytes, " +
               std::to_string(length) + " follow the trick bytes";
    const size_t checked = start + at + 4;  // every byte before the CRC-32
    if (static_cast<uint32_t>(readNumber(value + 2, 4)) != dataChecksum(header, checked))
        return "header checksum mismatch";
    return "";
}

// Reads the `length` bytes at `start` of the header stream `header` as
// records into `trailer`: what is wrong with them, or "" when they are a
// trailer this program can trust.
std::string readRecords(const uint8_t* header, size_t start, size_t length, EntryTrailer& trailer) {
    const uint8_t* bytes = header + start;
    if (!wholeRecords(bytes, length))
        return "not a sequence of records";
    bool seen[256] = {};
    for (size_t at = 0; at < length; at += 2 + static_cast<size_t>(bytes[at + 1])) {
        const uint8_t tag = bytes[at];
        const uint8_t size = bytes[at + 1];
        const uint8_t* value = bytes + at + 2;
        const int expected = knownLength(tag);
        if (expected == kUnknownTag)
            continue;
        if (expected != kAnyLength && size != expected)
            return quotedTag(tag) + " record of " + std::to_string(size) + " bytes";
        if (seen[tag] && tag != kTrailerFolderStamp)
            return "two " + quotedTag(tag) + " records";
        seen[tag] = true;
        if (tag == kTrailerEnd) {
            const std::string problem = closingRecordProblem(header, start, at, length);
            if (!problem.empty())
                return problem;
            trailer.closed = true;
        } else if (tag == kTrailerChecksum) {
            trailer.hasChecksum = true;
            trailer.checksum = static_cast<uint32_t>(readNumber(value, 4));
        } else if (tag == kTrailerMode) {
            trailer.hasMode = true;
            trailer.mode = static_cast<uint16_t>(readNumber(value, 2));
        } else if (tag == kTrailerTime) {
            trailer.hasTime = true;
            trailer.timeNanoseconds = static_cast<int64_t>(readNumber(value, 8));
        } else if (tag == kTrailerDictionary) {
            trailer.hasDictionary = true;
            trailer.dictionaryCrc = static_cast<uint32_t>(readNumber(value, 4));
        } else if (tag == kTrailerPiece) {
            if (size != 20 && size != 32)
                return quotedTag(tag) + " record of " + std::to_string(size) + " bytes";
            trailer.hasPiece = true;
            PieceRecord& piece = trailer.piece;
            piece.wholeId = readNumber(value, 8);
            piece.index = static_cast<uint32_t>(readNumber(value + 8, 4));
            piece.offset = readNumber(value + 12, 8);
            piece.last = size == 32;
            if (piece.last) {
                piece.wholeLength = readNumber(value + 20, 8);
                piece.wholeCrc = static_cast<uint32_t>(readNumber(value + 28, 4));
            }
            if (piece.index == 0)
                return "a piece numbered 0";
        } else if (tag == kTrailerIndex) {
            if (size < 1 || size > 8)
                return quotedTag(tag) + " record of " + std::to_string(size) + " bytes";
            trailer.hasIndex = true;
            trailer.dataLength = readNumber(value, size);
        } else if (tag == kTrailerFolder) {
            trailer.hasFolder = true;
            trailer.folder.assign(reinterpret_cast<const char*>(value), size);
        } else if (tag == kTrailerHardLink) {
            if (size == 0)
                return "an empty 'H' record";
            trailer.hasHardLink = true;
            trailer.hardLinkPath.assign(reinterpret_cast<const char*>(value), size);
        } else if (tag == kTrailerSymbolicLink || tag == kTrailerFolderEntry) {
            if (size != 0)
                return quotedTag(tag) + " record of " + std::to_string(size) + " bytes";
            (tag == kTrailerSymbolicLink ? trailer.symbolicLink : trailer.folderEntry) = true;
        } else {
            FolderStamp stamp;
            stamp.mode = static_cast<uint32_t>(readNumber(value, 2));
            stamp.nanoseconds = static_cast<int64_t>(readNumber(value + 2, 8));
            trailer.folderStamps.push_back(stamp);
        }
    }
    if (!trailer.hasChecksum)
        return "no checksum record";
    const int kinds = (trailer.hasHardLink ? 1 : 0) + (trailer.symbolicLink ? 1 : 0) + (trailer.folderEntry ? 1 : 0);
    if (kinds > 1)
        return "an entry of two kinds ('H', 'L', 'F')";
    if (kinds > 0 && trailer.hasPiece)
        return "a link or folder entry that is a piece";
    // One 'D' record per component of the folder, as they are written.
    const std::string& folder = trailer.folder;
    const size_t components = folder.empty() ? 0 : 1 + static_cast<size_t>(std::count(folder.begin(), folder.end(), '/'));
    if (trailer.folderStamps.size() != components)
        return std::to_string(trailer.folderStamps.size()) + " 'D' records for a folder of " +
               std::to_string(components) + " components";
    return "";
}

}  // namespace

void putTrailer(StreamBuffer* header, const EntryTrailer& trailer) {
    const int32_t start = static_cast<int32_t>(header->cursor - header->begin());
    if (trailer.hasChecksum)
        putRecord(header, kTrailerChecksum, trailer.checksum, 4);
    if (trailer.hasMode)
        putRecord(header, kTrailerMode, trailer.mode, 2);
    if (trailer.hasTime)
        putRecord(header, kTrailerTime, static_cast<uint64_t>(trailer.timeNanoseconds), 8);
    if (trailer.hasDictionary)
        putRecord(header, kTrailerDictionary, trailer.dictionaryCrc, 4);
    if (trailer.hasPiece) {
        const PieceRecord& piece = trailer.piece;
        header->putByte(kTrailerPiece);
        header->putByte(piece.last ? 32 : 20);
        putNumber(header, piece.wholeId, 8);
        putNumber(header, piece.index, 4);
        putNumber(header, piece.offset, 8);
        if (piece.last) {
            putNumber(header, piece.wholeLength, 8);
            putNumber(header, piece.wholeCrc, 4);
        }
    }
    // A folder too long for its record is never cut short (that would name
    // another folder): the walk leaves such folders out and reports them.
    if (trailer.hasFolder && trailer.folder.size() <= 255) {
        const size_t length = trailer.folder.size();
        header->putByte(kTrailerFolder);
        header->putByte(static_cast<int>(length));
        putText(header, trailer.folder);
        for (const FolderStamp& stamp : trailer.folderStamps) {
            header->putByte(kTrailerFolderStamp);
            header->putByte(10);
            for (int shift = 8; shift >= 0; shift -= 8)
                header->putByte(static_cast<int>((stamp.mode >> shift) & 0xFF));
            for (int shift = 56; shift >= 0; shift -= 8)
                header->putByte(static_cast<int>((static_cast<uint64_t>(stamp.nanoseconds) >> shift) & 0xFF));
        }
    }
    // A path too long for its record is never cut short: such a name is stored as a full copy instead.
    if (trailer.hasHardLink && !trailer.hardLinkPath.empty() && trailer.hardLinkPath.size() <= 255) {
        header->putByte(kTrailerHardLink);
        header->putByte(static_cast<int>(trailer.hardLinkPath.size()));
        putText(header, trailer.hardLinkPath);
    }
    if (trailer.symbolicLink || trailer.folderEntry) {
        header->putByte(trailer.symbolicLink ? kTrailerSymbolicLink : kTrailerFolderEntry);
        header->putByte(0);
    }
    if (trailer.hasIndex)
        putRecord(header, kTrailerIndex, trailer.dataLength, indexBytes(trailer.dataLength));
    // The closing record: the trailer's length, then the CRC-32 of every byte before that CRC.
    const int32_t length = static_cast<int32_t>(header->cursor - header->begin()) - start + kClosingRecordBytes;
    header->putByte(kTrailerEnd);
    header->putByte(kClosingRecordBytes - 2);
    header->putByte((length >> 8) & 0xFF);
    header->putByte(length & 0xFF);
    const uint32_t crc = dataChecksum(header->begin(), static_cast<size_t>(header->cursor - header->begin()));
    for (int shift = 24; shift >= 0; shift -= 8)
        header->putByte(static_cast<int>((crc >> shift) & 0xFF));
}

StreamBuffer* sealedHeaderStream(const StreamBuffer* header, uint64_t dataLength) {
    // The placeholder: 'I', 1, 0, then the closing record.
    constexpr int32_t kPlaceholderBytes = 3;
    const int32_t end = header->capacity;
    if (end < kPlaceholderBytes + kClosingRecordBytes)
        return nullptr;
    const uint8_t* bytes = header->begin();
    const int32_t index = end - kClosingRecordBytes - kPlaceholderBytes;
    const uint8_t* closing = bytes + end - kClosingRecordBytes;
    if (bytes[index] != kTrailerIndex || bytes[index + 1] != 1 || bytes[index + 2] != 0 || closing[0] != kTrailerEnd ||
        closing[1] != kClosingRecordBytes - 2)
        return nullptr;
    const int32_t length = static_cast<int32_t>(readNumber(closing + 2, 2));
    const int valueBytes = indexBytes(dataLength);
    const int32_t sealedLength = length - 1 + valueBytes;
    if (length < kPlaceholderBytes + kClosingRecordBytes || length > end || sealedLength > 0xFFFF)
        return nullptr;
    StreamBuffer* sealed = new StreamBuffer(static_cast<uint32_t>(end + 8), header->maxOrder, nullptr);
    sealed->variant = header->variant;
    sealed->putBlock(bytes, index);
    putRecord(sealed, kTrailerIndex, dataLength, valueBytes);
    sealed->putByte(kTrailerEnd);
    sealed->putByte(kClosingRecordBytes - 2);
    sealed->putByte((sealedLength >> 8) & 0xFF);
    sealed->putByte(sealedLength & 0xFF);
    const uint32_t crc = dataChecksum(sealed->begin(), static_cast<size_t>(sealed->cursor - sealed->begin()));
    for (int shift = 24; shift >= 0; shift -= 8)
        sealed->putByte(static_cast<int>((crc >> shift) & 0xFF));
    sealed->trimAndRewind();
    return sealed;
}

EntryTrailer readTrailer(StreamBuffer* header) {
    EntryTrailer trailer;
    // A trick decoder reads exactly the bytes its encoder wrote: one that read
    // past the end of the header stream (room below zero) read damaged bytes.
    if (header->room < 0) {
        trailer.state = EntryTrailer::State::damaged;
        trailer.damage = "the trick bytes run past the end of the header stream";
        return trailer;
    }
    if (header->room == 0)
        return trailer;
    const size_t length = static_cast<size_t>(header->room);
    const size_t start = static_cast<size_t>(header->cursor - header->begin());
    const std::string damage = readRecords(header->begin(), start, length, trailer);
    if (damage.empty()) {
        trailer.state = EntryTrailer::State::records;
    } else {
        trailer = EntryTrailer();
        trailer.state = EntryTrailer::State::damaged;
        trailer.damage = damage;
    }
    header->cursor += length;
    header->room = 0;
    return trailer;
}

bool findClosedTrailer(const StreamBuffer* header, int32_t from, int32_t& start, EntryTrailer& trailer) {
    const uint8_t* bytes = header->begin();
    const int32_t end = header->capacity;
    if (from < 0 || end - from < kClosingRecordBytes + 1)
        return false;
    const uint8_t* closing = bytes + end - kClosingRecordBytes;
    if (closing[0] != kTrailerEnd || closing[1] != kClosingRecordBytes - 2)
        return false;
    const int32_t length = static_cast<int32_t>(readNumber(closing + 2, 2));
    if (length < kClosingRecordBytes || length > end - from - 1)
        return false;
    EntryTrailer read;
    if (!readRecords(bytes, static_cast<size_t>(end - length), static_cast<size_t>(length), read).empty())
        return false;
    read.state = EntryTrailer::State::records;
    trailer = read;
    start = end - length;
    return true;
}

bool findDictionaryRecord(const StreamBuffer* header, int32_t from, uint32_t& dictionaryCrc) {
    const uint8_t* bytes = header->begin();
    const int32_t end = header->capacity;
    for (int32_t at = end - 6; at >= from && at >= 0; --at) {
        if (bytes[at] != kTrailerDictionary || bytes[at + 1] != 4)
            continue;
        if (!wholeRecords(bytes + at + 6, static_cast<size_t>(end - at - 6)))
            continue;
        dictionaryCrc = static_cast<uint32_t>(readNumber(bytes + at + 2, 4));
        return true;
    }
    return false;
}

uint32_t dataChecksum(const uint8_t* bytes, size_t length) { return continueChecksum(0, bytes, length); }

uint32_t continueChecksum(uint32_t crc, const uint8_t* bytes, size_t length) {
    uLong value = crc;
    // zlib takes 32-bit lengths: large inputs go in pieces.
    while (length > 0) {
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(value);
}
