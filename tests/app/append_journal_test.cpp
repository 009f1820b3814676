// The journal rule held against archive bytes: which bytes an interrupted append wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/archive/append_journal.h"
#include "base/fatal_error.h"
#include "tests/support/test_support.h"

namespace {

// Lays out archive files byte by byte as an interrupted append could leave them, puts a journal
// beside each, and checks what examineJournal concludes. The first test sweeps how much of an
// entry reached the disk and what follows it, with journals from writeJournal. The second keeps
// the archive fixed and varies hand-written journal text. The last checks only how journalPath
// names the file.
const Bytes kMagic = {0xA4, 0x93, 0x8B, 0xEF};

// An entry of `size` bytes: the magic, then bytes with the magic again at `inner`.
Bytes entryWithMagicsAt(size_t size, const std::vector<size_t>& inner, uint32_t seed) {
    // Random filler is seeded, so each run sees the same bytes. Nothing checks bounds: `size` must
    // be at least 4 and each offset in `inner` at most `size` - 4.
    Bytes entry = randomBytes(size, seed);
    for (size_t i = 0; i < 4; ++i)
        entry[i] = kMagic[i];
    for (size_t at : inner)
        for (size_t i = 0; i < 4; ++i)
            entry[at + i] = kMagic[i];
    return entry;
}

JournalFinding examine(const std::string& archive) {
    const int fd = open(archive.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    const JournalFinding finding = examineJournal(fd, archive);
    close(fd);
    return finding;
}

}  // namespace

TEST(AppendJournal, TellsTheInterruptedAppendsBytesFromOthers) {
    const Bytes before = entryWithMagicsAt(300, {}, 1);
    // The inner magics look like entry starts, so a search for the next magic would misjudge where
    // this entry ends. The one at 4996 fills the last four bytes.
    const Bytes entry = entryWithMagicsAt(5000, {7, 1500, 4996}, 2);
    const Bytes joined = entryWithMagicsAt(800, {}, 3);  // another archive's entry, joined after
    using Kind = JournalFinding::Kind;
    // `joined` opens with the same four magic bytes as `entry`, so in the second row a matching
    // magic at offset 300 must still give stale.
    const struct {
        const char* label;
        size_t written;    // bytes of the entry on disk
        bool othersAfter;  // the other archive's bytes follow them
        Bytes garbage;     // bytes that are no entry, after everything
        Kind kind;
        size_t end;        // relative to the entry's start
    } cases[] = {
        {"nothing written", 0, false, {}, Kind::stale, 0},
        {"nothing written, others appended", 0, true, {}, Kind::stale, 0},
        {"part of the entry", 2000, false, {}, Kind::interrupted, 2000},
        {"up to an inner magic", 1500, false, {}, Kind::interrupted, 1500},
        {"part of the entry, others after", 2000, true, {}, Kind::interrupted, 2000},
        {"three bytes of the magic, others after", 3, true, {}, Kind::interrupted, 3},
        {"cut inside an inner magic, others after", 1502, true, {}, Kind::interrupted, 1502},
        {"the whole entry", 5000, false, {}, Kind::interrupted, 5000},
        {"the whole entry, others after", 5000, true, {}, Kind::interrupted, 5000},
        {"the whole entry, then bytes that are no entry", 5000, false, bytesOf("junk"), Kind::interrupted, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string archive = dir.file("A.nbt");
        Bytes bytes = joinedBytes(before, Bytes(entry.begin(), entry.begin() + c.written));
        if (c.othersAfter)
            bytes = joinedBytes(bytes, joined);
        bytes = joinedBytes(bytes, c.garbage);
        writeFileBytes(archive, bytes);
        writeJournal(archive, static_cast<int64_t>(before.size()), entry);
        const JournalFinding finding = examine(archive);
        EXPECT_EQ(finding.kind, c.kind);
        // The size covers the whole file, whoever wrote the bytes: 300 + 2000 + 800 = 3100 for
        // "part of the entry, others after".
        EXPECT_EQ(finding.archiveSize, static_cast<int64_t>(bytes.size()));
        // A stale finding has no range to compare, so `end` is 0 in those rows.
        if (c.kind == Kind::interrupted) {
            EXPECT_EQ(finding.start, static_cast<int64_t>(before.size()));
            EXPECT_EQ(finding.end, static_cast<int64_t>(before.size() + c.end));
        }
    }
}

TEST(AppendJournal, ShortForeignAndEarlierJournals) {
    TempDir dir;
    const std::string archive = dir.file("A.nbt");
    writeFileBytes(archive, randomBytes(1000, 4));
    using Kind = JournalFinding::Kind;
    // "NIMBOLT journal 60" lacks its newline, so it may be a cut-off 600 and counts as unwritten.
    // A complete 1000 equals the archive's size, meaning nothing was appended: stale.
    const struct {
        const char* text;
        Kind kind;  // none: not a journal (fatal)
    } cases[] = {
        {"", Kind::unwritten},
        {"NIMBOLT jo", Kind::unwritten},
        {"NIMBOLT journal\narchive-length 600\nentry-length 9", Kind::unwritten},
        {"NIMBOLT journal 60", Kind::unwritten},
        {"NIMBOLT journal 600\n", Kind::interrupted},  // an earlier build's: everything after 600
        {"NIMBOLT journal 1000\n", Kind::stale},
        {"my own notes\n", Kind::none},
        {"NIMBOLT journal\narchive-length x\nend\n", Kind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFileBytes(journalPath(archive), bytesOf(c.text));
        if (c.kind == Kind::none) {
            EXPECT_THROW(examine(archive), FatalError);
            continue;
        }
        const JournalFinding finding = examine(archive);
        EXPECT_EQ(finding.kind, c.kind);
        if (c.kind == Kind::interrupted) {
            EXPECT_EQ(finding.start, 600);
            EXPECT_EQ(finding.end, 1000);
        }
    }
}

TEST(AppendJournal, ANameTooLongForNameDotJournalGetsAFixedLengthOne) {
    EXPECT_EQ(journalPath("dir/A.nbt"), "dir/A.nbt.journal");
    // 254 characters fit the usual 255-byte limit for a file name, but adding ".journal" would
    // make 262.
    const std::string longName = std::string(250, 'a') + ".nbt";
    const std::string journal = journalPath("dir/" + longName);
    // 21 is "dir/" (4) plus the fixed prefix (17); 16 more characters follow it.
    EXPECT_EQ(journal.compare(0, 21, "dir/.nimbolt-journal-"), 0) << journal;
    EXPECT_EQ(journal.size(), 4 + 17 + 16);
    // Two long names in one folder must not share a journal.
    EXPECT_NE(journalPath("dir/" + std::string(251, 'b') + ".nbt"), journal);
}
