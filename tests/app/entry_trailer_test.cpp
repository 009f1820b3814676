// The entry trailer's records: writing and reading them back, skipping unknown
// records, reporting what is not a trusted trailer as damage, and finding the
// dictionary fingerprint before the tricks run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/archive/entry_trailer.h"
#include "base/stream_buffer.h"
#include "tests/support/test_support.h"

namespace {

// A header stream in reading mode holding `prefix` (read already, as if the
// trick chain had read it) followed by `rest`.
std::unique_ptr<StreamBuffer> headerWith(const Bytes& prefix, const Bytes& rest) {
    // The second loop's bytes stay unread: after the rewind, exactly prefix.size() bytes are
    // consumed, so a reader under test starts at the first byte of `rest`. Code that searches the
    // whole stream from its end still sees the prefix.
    std::unique_ptr<StreamBuffer> header(new StreamBuffer(64, 2, nullptr));
    for (uint8_t byte : prefix)
        header->putByte(byte);
    for (uint8_t byte : rest)
        header->putByte(byte);
    // Trimming makes the stream end at the last byte written. The readers locate the trailer by
    // what is left up to that end, so spare room would look like extra trailer bytes.
    header->trimAndRewind();
    for (size_t i = 0; i < prefix.size(); ++i)
        header->getByte();
    return header;
}

// A header stream of `before` followed by the trailer putTrailer writes for `trailer`.
Bytes writtenAfter(const Bytes& before, const EntryTrailer& trailer) {
    StreamBuffer header(8, 2, nullptr);
    for (uint8_t byte : before)
        header.putByte(byte);
    putTrailer(&header, trailer);
    header.trimAndRewind();
    // After the trim, `capacity` is the number of bytes written, so the copy is the complete
    // stream: `before`, the records and the closing record.
    return Bytes(header.begin(), header.begin() + header.capacity);
}

// The records putTrailer writes for `trailer`, without the closing record
// that ends them (which depends on the bytes before the trailer).
Bytes written(const EntryTrailer& trailer) {
    Bytes bytes = writtenAfter({}, trailer);
    // The closing record is always 8 bytes: tag 'E', length 6, a two-byte trailer length and a
    // four-byte checksum. Even a trailer with no flag set gets one, so cutting 8 bytes off leaves
    // an empty result in that case.
    EXPECT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[bytes.size() - 8], 'E');
    bytes.resize(bytes.size() - 8);
    return bytes;
}

// Takes the highest byte first by shifting down in steps of 8. For value 34 and 2 bytes the shifts
// are 8 and 0, which gives {0, 34}.
Bytes bigEndian(uint32_t value, int bytes) {
    Bytes out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
    return out;
}

// Sets the four basic records, K, M, T and W, which take 6 + 4 + 10 + 6 = 26 bytes, or 34 with the
// closing record. Several tests below rely on these sizes and offsets. The time is negative,
// before 1970, so a reader that loses the sign is noticed.
EntryTrailer fullTrailer() {
    EntryTrailer trailer;
    trailer.hasChecksum = true;
    trailer.checksum = 0xCBF43926;
    trailer.hasMode = true;
    trailer.mode = 04755;
    trailer.hasTime = true;
    trailer.timeNanoseconds = -1234567890123456789;
    trailer.hasDictionary = true;
    trailer.dictionaryCrc = 0x01020304;
    return trailer;
}

// Compares only the four basic records; folder, link and index fields need their own checks. A
// value is compared only when both sides have its flag, so a differing flag is reported once and
// the value behind a clear flag may be anything.
void expectSameRecords(const EntryTrailer& a, const EntryTrailer& b) {
    EXPECT_EQ(a.hasChecksum, b.hasChecksum);
    EXPECT_EQ(a.hasMode, b.hasMode);
    EXPECT_EQ(a.hasTime, b.hasTime);
    EXPECT_EQ(a.hasDictionary, b.hasDictionary);
    if (a.hasChecksum && b.hasChecksum) {
        EXPECT_EQ(a.checksum, b.checksum);
    }
    if (a.hasMode && b.hasMode) {
        EXPECT_EQ(a.mode, b.mode);
    }
    if (a.hasTime && b.hasTime) {
        EXPECT_EQ(a.timeNanoseconds, b.timeNanoseconds);
    }
    if (a.hasDictionary && b.hasDictionary) {
        EXPECT_EQ(a.dictionaryCrc, b.dictionaryCrc);
    }
}

}  // namespace

// Pins the byte format and the order K, M, T, W. The mode 04755 is 0x09ED and takes two bytes; the
// negative time is written as its eight two's complement bytes. A change here would make existing
// archives unreadable.
TEST(EntryTrailer, RecordsAreTagLengthAndBigEndianValue) {
    const Bytes expected = {'K', 4, 0xCB, 0xF4, 0x39, 0x26,                          //
                            'M', 2, 0x09, 0xED,                                      //
                            'T', 8, 0xEE, 0xDD, 0xEF, 0x0B, 0x82, 0x16, 0x7E, 0xEB,  //
                            'W', 4, 1, 2, 3, 4};
    EXPECT_EQ(written(fullTrailer()), expected);
}

// The checksum covers everything before itself, not just the trailer: header, name, trick bytes,
// records and the closing record's own tag, length and stated size. Here that is 39 - 4 = 35
// bytes.
TEST(EntryTrailer, TheClosingRecordStatesTheLengthAndTheHeaderChecksum) {
    const Bytes before = {'h', 'd', 'r', 2, 31};  // header and name, then trick bytes
    const Bytes all = writtenAfter(before, fullTrailer());
    const size_t records = written(fullTrailer()).size();
    // 5 bytes before the trailer, 26 of records and 8 of closing record: 39 in all. The closing
    // record counts itself, so it states 34.
    ASSERT_EQ(all.size(), before.size() + records + 8);
    Bytes closing = {'E', 6};
    const Bytes length = bigEndian(static_cast<uint32_t>(records + 8), 2);
    closing.insert(closing.end(), length.begin(), length.end());
    EXPECT_EQ(Bytes(all.end() - 8, all.end() - 4), closing);
    EXPECT_EQ(Bytes(all.end() - 4, all.end()), bigEndian(dataChecksum(all.data(), all.size() - 4), 4));

    // Found from the end before the tricks run, with the dictionary's fingerprint.
    auto header = headerWith({}, all);
    int32_t start = 0;
    EntryTrailer found;
    // The 3 is where the search may begin, just after 'h', 'd', 'r'. The trailer's start comes
    // from the stated length: 39 - 34 = 5, so the trick bytes need not be decoded first.
    ASSERT_TRUE(findClosedTrailer(header.get(), 3, start, found));
    EXPECT_EQ(start, static_cast<int32_t>(before.size()));
    EXPECT_TRUE(found.closed);
    expectSameRecords(found, fullTrailer());
    // The trick number at least comes before the trailer.
    EXPECT_FALSE(findClosedTrailer(header.get(), static_cast<int32_t>(before.size()), start, found));
    // And read again once the tricks have run.
    auto after = headerWith(before, Bytes(all.begin() + static_cast<long>(before.size()), all.end()));
    // This reader starts where the tricks stopped, at byte 5, and must reach the same records as
    // the search from the end.
    const EntryTrailer read = readTrailer(after.get());
    EXPECT_EQ(read.state, EntryTrailer::State::records);
    EXPECT_TRUE(read.closed);
    expectSameRecords(read, fullTrailer());
}

// Each case changes one byte of a good stream, or moves the point where the tricks stopped, and
// expects one exact message. The messages also fix the order of the checks: record structure
// first, then the stated length, then the header checksum. Changing the length from 34 to 32
// breaks the checksum too, yet the length is what gets reported.
TEST(EntryTrailer, ADamagedClosingRecordIsDamage) {
    const Bytes before = {'h', 'd', 'r', 2, 31};
    const Bytes all = writtenAfter(before, fullTrailer());
    const size_t end = all.size();
    const struct {
        const char* label;
        size_t at;         // the byte changed
        uint8_t change;    // xor-ed into it
        size_t trickEnd;   // where the tricks stopped reading
        const char* damage;
    } cases[] = {
        {"a name byte", 1, 0x01, before.size(), "header checksum mismatch"},
        {"a trick byte", 4, 0x10, before.size(), "header checksum mismatch"},
        {"a time byte", before.size() + 14, 0x80, before.size(), "header checksum mismatch"},
        {"the CRC-32", end - 1, 0x01, before.size(), "header checksum mismatch"},
        {"the stated length", end - 5, 0x02, before.size(),
         "the closing record states a trailer of 32 bytes, 34 follow the trick bytes"},
        {"its length byte", end - 7, 0x01, before.size(), "not a sequence of records"},
        {"tricks that read into the trailer", 0, 0, before.size() + 6,
         "the closing record states a trailer of 34 bytes, 28 follow the trick bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes damaged = all;
        // A change of 0 leaves the stream intact; that case differs only in `trickEnd`.
        damaged[c.at] ^= c.change;
        auto header = headerWith({}, damaged);
        int32_t start = 0;
        EntryTrailer found;
        // With intact bytes the search from the end succeeds even in the last case, since it
        // cannot know where the tricks will stop. Only readTrailer can notice that: 34 - 6 = 28
        // bytes remain where 34 are stated.
        EXPECT_EQ(findClosedTrailer(header.get(), 3, start, found), c.change == 0);
        // The bytes before `trickEnd` count as read already, but the checksum still covers them.
        // That is how readTrailer reports a changed name or trick byte that lies before its
        // starting point.
        auto after = headerWith(Bytes(damaged.begin(), damaged.begin() + static_cast<long>(c.trickEnd)),
                                Bytes(damaged.begin() + static_cast<long>(c.trickEnd), damaged.end()));
        const EntryTrailer read = readTrailer(after.get());
        EXPECT_EQ(read.state, EntryTrailer::State::damaged);
        EXPECT_EQ(read.damage, c.damage);
    }
    // An 'E' record of another length, and records after the closing record.
    auto odd = headerWith({0}, {'K', 4, 0, 0, 0, 7, 'E', 2, 0, 10});
    EXPECT_EQ(readTrailer(odd.get()).damage, "'E' record of 2 bytes");
    // {'Z', 0} is a well-formed unknown record and would be skipped elsewhere. After the closing
    // record it is damage, because that record must be the last.
    Bytes extended = all;
    extended.insert(extended.end(), {'Z', 0});
    auto header = headerWith(before, Bytes(extended.begin() + static_cast<long>(before.size()), extended.end()));
    EXPECT_EQ(readTrailer(header.get()).damage, "records after the closing record");
}

// The four low bits of `mask` switch the records on one by one. The 8 odd masks include the
// checksum and read back, mask 0 leaves nothing to read, and the other 7 are damage because the
// remaining records have no checksum with them.
TEST(EntryTrailer, EveryCombinationOfRecordsReadsBack) {
    const Bytes trickBytes = {2, 31, 0x57, 0x04};  // trick bytes before the trailer, read already
    for (int mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(mask);
        EntryTrailer trailer = fullTrailer();
        trailer.hasChecksum = (mask & 1) != 0;
        trailer.hasMode = (mask & 2) != 0;
        trailer.hasTime = (mask & 4) != 0;
        trailer.hasDictionary = (mask & 8) != 0;
        // written() drops the closing record, so these trailers are judged by their records alone.
        // They must still be accepted when K is present.
        auto header = headerWith(trickBytes, written(trailer));
        const EntryTrailer read = readTrailer(header.get());
        // The reader consumes the stream to its end in every outcome, including damage.
        EXPECT_EQ(header->room, 0);
        if (mask == 0) {
            EXPECT_EQ(read.state, EntryTrailer::State::absent);
        } else if (trailer.hasChecksum) {
            EXPECT_EQ(read.state, EntryTrailer::State::records);
            expectSameRecords(read, trailer);
        } else {
            // Records without the checksum: damage, every flag clear.
            EXPECT_EQ(read.state, EntryTrailer::State::damaged);
            EXPECT_EQ(read.damage, "no checksum record");
            expectSameRecords(read, EntryTrailer());
        }
    }
}

// The value of 'Z' begins with 'K', 4, so a reader that looked for tags instead of stepping over
// lengths would take a false checksum from it. Stepping gives M = 0x01A4, which is 0644, and K =
// 7.
TEST(EntryTrailer, UnknownRecordsAreSkippedByTheirLength) {
    // Unknown records (a 'Z' of 5 bytes, an empty one of tag 0) around the known ones.
    const Bytes rest = {'Z', 5, 'K', 4, 1, 2, 3, 'M', 2, 0x01, 0xA4, 0, 0, 'K', 4, 0, 0, 0, 7};
    auto header = headerWith({0}, rest);
    const EntryTrailer read = readTrailer(header.get());
    EXPECT_EQ(read.state, EntryTrailer::State::records);
    EXPECT_TRUE(read.hasChecksum);
    EXPECT_EQ(read.checksum, 7u);
    EXPECT_TRUE(read.hasMode);
    EXPECT_EQ(read.mode, 0644);
    EXPECT_FALSE(read.hasTime);
    EXPECT_FALSE(read.hasDictionary);
}

// Each case expects one exact message, so the first rule broken decides which is given: a K of 2
// bytes is reported although a good K follows it. A folder needs one 'D' record per path
// component, so "a/b" without stamps is short by 2. The H, L and F records exclude one another,
// and a link or folder entry cannot be a piece as well.
TEST(EntryTrailer, WhatIsNotATrustedTrailerIsDamage) {
    const struct {
        const char* label;
        Bytes rest;
        const char* damage;
    } cases[] = {
        {"one byte", {'K'}, "not a sequence of records"},
        {"value cut short", {'K', 4, 1, 2, 3}, "not a sequence of records"},
        {"length beyond the end", {'M', 2, 1, 2, 'T', 200, 0}, "not a sequence of records"},
        {"good records, then a stray byte", {'K', 4, 1, 2, 3, 4, 0x55}, "not a sequence of records"},
        {"records without K", {'M', 2, 1, 2}, "no checksum record"},
        {"only unknown records", {'Z', 1, 0}, "no checksum record"},
        {"K of another length", {'K', 2, 9, 9, 'K', 4, 0, 0, 0, 7}, "'K' record of 2 bytes"},
        {"T of another length", {'K', 4, 0, 0, 0, 7, 'T', 4, 1, 2, 3, 4}, "'T' record of 4 bytes"},
        {"W of another length", {'K', 4, 0, 0, 0, 7, 'W', 5, 1, 2, 3, 4, 5}, "'W' record of 5 bytes"},
        {"D of another length", {'K', 4, 0, 0, 0, 7, 'P', 1, 'a', 'D', 8, 0, 0, 0, 0, 0, 0, 0, 0}, "'D' record of 8 bytes"},
        {"K twice", {'K', 4, 0, 0, 0, 7, 'K', 4, 0, 0, 0, 7}, "two 'K' records"},
        {"M twice", {'K', 4, 0, 0, 0, 7, 'M', 2, 1, 2, 'M', 2, 1, 2}, "two 'M' records"},
        {"a folder without its stamps", {'K', 4, 0, 0, 0, 7, 'P', 3, 'a', '/', 'b'},
         "0 'D' records for a folder of 2 components"},
        {"L with a value", {'K', 4, 0, 0, 0, 7, 'L', 1, 'x'}, "'L' record of 1 bytes"},
        {"F with a value", {'K', 4, 0, 0, 0, 7, 'F', 2, 0, 0}, "'F' record of 2 bytes"},
        {"an empty H", {'K', 4, 0, 0, 0, 7, 'H', 0}, "an empty 'H' record"},
        {"H twice", {'K', 4, 0, 0, 0, 7, 'H', 1, 'a', 'H', 1, 'b'}, "two 'H' records"},
        {"a link that is a folder", {'K', 4, 0, 0, 0, 7, 'L', 0, 'F', 0}, "an entry of two kinds ('H', 'L', 'F')"},
        {"a hard link that is a link", {'K', 4, 0, 0, 0, 7, 'H', 1, 'a', 'L', 0},
         "an entry of two kinds ('H', 'L', 'F')"},
        {"a folder in pieces",
         {'K', 4, 0, 0, 0, 7, 'F', 0, 'S', 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         "a link or folder entry that is a piece"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto header = headerWith({3, 1}, c.rest);
        const EntryTrailer read = readTrailer(header.get());
        EXPECT_EQ(read.state, EntryTrailer::State::damaged);
        EXPECT_EQ(read.damage, c.damage);
        // Damage clears even the records that were read correctly before the fault, so a caller
        // cannot apply half a trailer by looking at the flags alone.
        EXPECT_FALSE(read.hasChecksum || read.hasMode || read.hasTime || read.hasDictionary || read.hasFolder);
        EXPECT_EQ(header->room, 0);
    }
}

// Two endings that look alike must stay apart. Stopping exactly at the end means that the entry
// has no trailer, which is allowed, while reading further means that the trick bytes were wrong.
TEST(EntryTrailer, NothingLeftIsAbsentAndReadingPastTheEndIsDamage) {
    auto empty = headerWith({0}, {});
    EXPECT_EQ(readTrailer(empty.get()).state, EntryTrailer::State::absent);
    // A damaged entry whose trick decoder read beyond the header stream.
    auto over = headerWith({0}, {});
    over->getByte();
    over->getByte();
    const EntryTrailer read = readTrailer(over.get());
    EXPECT_EQ(read.state, EntryTrailer::State::damaged);
    EXPECT_EQ(read.damage, "the trick bytes run past the end of the header stream");
}

// The dictionary fingerprint is needed before the tricks run, when the end of the trick bytes is
// still unknown. A 'W' record therefore counts only if whole records follow it up to the end of
// the stream, and the last such record wins. Trick bytes that happen to look like a 'W' record are
// taken when a trailer without its own W follows, which the fifth case pins as 0x09090909.
TEST(EntryTrailer, DictionaryRecordIsFoundFromTheEnd) {
    const Bytes trailerBytes = written(fullTrailer());
    Bytes withFolder = trailerBytes;
    withFolder.insert(withFolder.end(), {'P', 3, 'a', '/', 'b'});
    const struct {
        const char* label;
        Bytes tricks;
        Bytes rest;
        bool found;
        uint32_t crc;
    } cases[] = {
        {"last record", {2, 31}, trailerBytes, true, 0x01020304},
        {"records after it", {2, 31}, withFolder, true, 0x01020304},
        {"no dictionary record", {2, 31}, {'K', 4, 1, 2, 3, 4}, false, 0},
        {"W-like trick bytes not followed by records", {'W', 4, 9, 9, 9, 9, 1}, {}, false, 0},
        {"W-like trick bytes before a trailer without W", {'W', 4, 9, 9, 9, 9}, {'K', 4, 1, 2, 3, 4}, true, 0x09090909},
        {"a trailer's W wins over W-like trick bytes", {'W', 4, 9, 9, 9, 9}, trailerBytes, true, 0x01020304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes all = {'h', 'd', 'r'};
        all.insert(all.end(), c.tricks.begin(), c.tricks.end());
        all.insert(all.end(), c.rest.begin(), c.rest.end());
        auto header = headerWith({}, all);
        uint32_t crc = 0;
        // The search may start at byte 3, after 'h', 'd', 'r', so it runs over trick bytes and
        // trailer alike.
        EXPECT_EQ(findDictionaryRecord(header.get(), 3, crc), c.found);
        if (c.found) {
            EXPECT_EQ(crc, c.crc);
        }
    }
    // Bytes before `from` (the entry header and the name) are never taken.
    auto header = headerWith({}, {'W', 4, 1, 2, 3, 4});
    uint32_t crc = 0;
    EXPECT_FALSE(findDictionaryRecord(header.get(), 1, crc));
}

// 0xCBF43926 is the well-known CRC-32 check value for these nine digits. Empty data gives 0, and a
// null pointer is accepted with length 0.
TEST(EntryTrailer, ChecksumIsTheZlibCrc32) {
    const Bytes check = bytesOf("123456789");
    EXPECT_EQ(dataChecksum(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(dataChecksum(nullptr, 0), 0u);
}

TEST(EntryTrailer, FolderRecords) {
    EntryTrailer trailer;
    trailer.hasFolder = true;
    // The byte 0xFF is not valid UTF-8: folder names are stored as raw bytes and must come back
    // unchanged.
    trailer.folder = "a/\xff b";
    // One stamp for each of the two components. A 'D' record has 10 bytes, two for the mode and
    // eight for the time, so 0755 becomes 01 ED and the time -1 becomes eight bytes of FF.
    trailer.folderStamps = {{0755, -1}, {01777, 0x0102030405060708}};
    const Bytes expected = {'P', 5, 'a', '/', 0xFF, ' ', 'b',
                            'D', 10, 0x01, 0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            'D', 10, 0x03, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(written(trailer), expected);
    // `trailer` has no checksum flag, and records without a K would be read as damage, so one is
    // put in front by hand.
    Bytes checked = {'K', 4, 0, 0, 0, 7};
    checked.insert(checked.end(), expected.begin(), expected.end());
    auto header = headerWith({0}, checked);
    const EntryTrailer read = readTrailer(header.get());
    EXPECT_EQ(read.state, EntryTrailer::State::records);
    EXPECT_TRUE(read.hasFolder);
    EXPECT_EQ(read.folder, trailer.folder);
    ASSERT_EQ(read.folderStamps.size(), 2u);
    EXPECT_EQ(read.folderStamps[0].mode, 0755u);
    EXPECT_EQ(read.folderStamps[0].nanoseconds, -1);
    EXPECT_EQ(read.folderStamps[1].mode, 01777u);
    EXPECT_EQ(read.folderStamps[1].nanoseconds, 0x0102030405060708);

    // An empty 'P' is still a folder record (the restore refuses it).
    auto odd = headerWith({0}, {'K', 4, 0, 0, 0, 7, 'P', 0});
    const EntryTrailer oddRead = readTrailer(odd.get());
    EXPECT_EQ(oddRead.state, EntryTrailer::State::records);
    EXPECT_TRUE(oddRead.hasFolder);
    EXPECT_EQ(oddRead.folder, "");
    EXPECT_TRUE(oddRead.folderStamps.empty());

    // A folder too long for its record is left out rather than cut short.
    trailer.folder = std::string(256, 'x');
    EXPECT_TRUE(written(trailer).empty());
}

// Link and folder records come after the folder's, before the closing record, and read back.
TEST(EntryTrailer, LinkAndFolderRecords) {
    EntryTrailer hard;
    hard.hasChecksum = true;
    hard.hasFolder = true;
    hard.folder = "p";
    // The folder "p" has one component and needs one stamp, or the trailer would read back as
    // damage.
    hard.folderStamps.resize(1);
    hard.hasHardLink = true;
    hard.hardLinkPath = "p/src/a.c";
    const Bytes bytes = written(hard);
    const Bytes tail = {'H', 9, 'p', '/', 's', 'r', 'c', '/', 'a', '.', 'c'};
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(Bytes(bytes.end() - tail.size(), bytes.end()), tail);
    auto header = headerWith({0}, written(hard));
    const EntryTrailer read = readTrailer(header.get());
    ASSERT_EQ(read.state, EntryTrailer::State::records) << read.damage;
    EXPECT_TRUE(read.hasHardLink);
    EXPECT_EQ(read.hardLinkPath, "p/src/a.c");
    EXPECT_FALSE(read.symbolicLink || read.folderEntry);

    // Exactly one of the two flags is set on each pass, since an entry of both kinds is damage.
    for (const bool link : {true, false}) {
        EntryTrailer other;
        other.hasChecksum = true;
        (link ? other.symbolicLink : other.folderEntry) = true;
        const Bytes records = written(other);
        // These records carry no value: the tag followed by length 0 is the whole statement, and
        // its presence sets the flag.
        EXPECT_EQ(Bytes(records.end() - 2, records.end()), (Bytes{static_cast<uint8_t>(link ? 'L' : 'F'), 0}));
        auto again = headerWith({0}, written(other));
        const EntryTrailer back = readTrailer(again.get());
        ASSERT_EQ(back.state, EntryTrailer::State::records) << back.damage;
        EXPECT_EQ(back.symbolicLink, link);
        EXPECT_EQ(back.folderEntry, !link);
        EXPECT_FALSE(back.hasHardLink);
    }
    // A hard link path too long for its record is not written.
    EntryTrailer tooLong = hard;
    tooLong.hardLinkPath.assign(256, 'x');
    const Bytes without = written(tooLong);
    EXPECT_EQ(std::find(without.begin(), without.end(), 'H'), without.end());
}

// The index record: written (as few bytes as the length needs) just before
// the closing record, with a placeholder that sealing replaces once the data
// streams are coded, and read back with any length of 1 to 8 bytes.
TEST(EntryTrailer, TheIndexRecordIsSealedWithTheDataStreamsLength) {
    // With the index the placeholder stream is 5 + 26 + 3 + 8 = 42 bytes long. The three new bytes
    // sit between the W record and the closing record.
    const Bytes before = {'h', 'd', 'r', 2, 31};
    EntryTrailer trailer = fullTrailer();
    trailer.hasIndex = true;
    const Bytes placeholder = writtenAfter(before, trailer);
    const size_t records = written(fullTrailer()).size();
    EXPECT_EQ(Bytes(placeholder.begin() + static_cast<long>(before.size() + records), placeholder.end() - 8),
              (Bytes{'I', 1, 0}));
    // All cases seal this one stream, so sealing must leave its input unchanged and return a new
    // buffer, which the caller owns.
    auto header = headerWith({}, placeholder);
    // The lengths sit on the edges of the encoding: 255 still fits one byte, 256 needs two, and
    // UINT64_MAX uses the full eight.
    const struct {
        uint64_t length;
        Bytes record;
    } cases[] = {
        {5, {'I', 1, 5}},
        {255, {'I', 1, 0xFF}},
        {256, {'I', 2, 1, 0}},
        {0x123456789A, {'I', 5, 0x12, 0x34, 0x56, 0x78, 0x9A}},
        {UINT64_MAX, {'I', 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::unique_ptr<StreamBuffer> sealed(sealedHeaderStream(header.get(), c.length));
        ASSERT_NE(sealed, nullptr);
        const Bytes bytes(sealed->begin(), sealed->begin() + sealed->capacity);
        trailer.dataLength = c.length;
        // Sealing must equal writing the trailer with the right length from the start. That
        // includes a new closing record: for 256 the index grows by one byte, so the stated length
        // goes from 37 to 38 and the checksum changes as well.
        EXPECT_EQ(bytes, writtenAfter(before, trailer));
        EXPECT_EQ(Bytes(bytes.end() - 8 - static_cast<long>(c.record.size()), bytes.end() - 8), c.record);
        int32_t start = 0;
        EntryTrailer found;
        ASSERT_TRUE(findClosedTrailer(sealed.get(), 3, start, found));
        EXPECT_TRUE(found.hasIndex);
        EXPECT_EQ(found.dataLength, c.length);
    }
    // Only the placeholder is sealed: not an entry without it, nor one sealed already.
    EXPECT_EQ(sealedHeaderStream(headerWith({}, writtenAfter(before, fullTrailer())).get(), 5), nullptr);
    // 300 takes two bytes, so the result no longer holds the {'I', 1, 0} placeholder and a second
    // sealing returns null.
    std::unique_ptr<StreamBuffer> once(sealedHeaderStream(header.get(), 300));
    EXPECT_EQ(sealedHeaderStream(once.get(), 5), nullptr);
    // An index record of 0 or 9 bytes is damage.
    for (const Bytes& record : {Bytes{'I', 0}, Bytes{'I', 9, 0, 0, 0, 0, 0, 0, 0, 0, 5}}) {
        Bytes rest = written(fullTrailer());
        rest.insert(rest.end(), record.begin(), record.end());
        auto damaged = headerWith(before, rest);
        const EntryTrailer read = readTrailer(damaged.get());
        EXPECT_EQ(read.state, EntryTrailer::State::damaged);
        EXPECT_EQ(read.damage, "'I' record of " + std::to_string(record[1]) + " bytes");
    }
}
