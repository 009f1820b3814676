// Commands t and l through the program: t decodes every entry without
// writing, l reads the header streams; OK or the damage per entry, the
// listing's packed lengths, and the exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>

#include <sstream>
#include <string>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// The CRC-32 of `data` as l shows it: eight hexadecimal digits.
std::string crcText(const Bytes& data) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc32(0L, data.data(), static_cast<uInt>(data.size()))));
    return text;
}

// "35,363" -> 35363.
uint64_t groupedNumber(const std::string& text) {
    // Non-digits are skipped rather than ending the number: "35,363" goes 35, then past the comma
    // to 353, 3536 and 35363. Text without a digit gives 0.
    uint64_t value = 0;
    for (char c : text)
        if (c >= '0' && c <= '9')
            value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

// The listing lines of the entries: those that end with one of `names`.
std::vector<std::vector<std::string>> listedEntries(const std::string& output, const std::vector<std::string>& names) {
    // Rows come in the order of the output's lines, not of `names`, so a test can index them by
    // the entry's place in the archive.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const std::string& name : names) {
            // The size check comes first because the subtraction would wrap around on a line no
            // longer than the name. The space put before the name keeps "plain.txt" from matching
            // a line that ends in "explain.txt".
            if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0) {
                std::istringstream words(line);
                std::vector<std::string> row;
                std::string word;
                // Columns are counted in words, so a checksum column of two words, "no checksum",
                // moves every later column of that row up by one.
                while (words >> word)
                    row.push_back(word);
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// Three files in one archive: text (trick 2), random bytes (stored) and one
// without trailer. Returns the archive's size before the third.
size_t makeThreeEntries(const TempDir& dir) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "The listing decodes every entry of the archive, line " + std::to_string(i) + ".\n";
    writeFileBytes(dir.file("text.txt"), bytesOf(text));
    writeFileBytes(dir.file("noise.bin"), randomBytes(5000, 3));
    writeFileBytes(dir.file("plain.txt"), bytesOf("no trailer here\n"));
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(runNimbolt("e -m48 -t2 -fall.nbt text.txt noise.bin", dir.path).exitCode, 0);
    // Taken before the next run appends to the same archive, so this is the offset where the entry
    // of noise.bin ends and that of plain.txt begins.
    const size_t firstTwo = readFileBytes(dir.file("all.nbt")).size();
    // A run of its own, because -p must apply to this entry and not to the two before it.
    EXPECT_EQ(runNimbolt("e -m48 -p -fall.nbt plain.txt", dir.path).exitCode, 0);
    return firstTwo;
}

}  // namespace

TEST(ListingProgram, ListShowsEveryEntryAndPackedLengthsAddUp) {
    TempDir dir;
    makeThreeEntries(dir);
    const CommandResult listed = runNimbolt("l -w all.nbt", dir.path);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const auto rows = listedEntries(listed.output, {"text.txt", "noise.bin", "plain.txt"});
    ASSERT_EQ(rows.size(), 3u) << listed.output;
    uint64_t packed = 0;
    for (const auto& row : rows)
        packed += groupedNumber(row[1]);
    const uint64_t archiveSize = readFileBytes(dir.file("all.nbt")).size();
    EXPECT_EQ(packed, archiveSize - 3 * 4) << listed.output;
    // Columns: length, packed, ratio, order, memory, "MB", date, time, mode, checksum, dictionary...
    EXPECT_EQ(groupedNumber(rows[1][0]), 5000u);
    EXPECT_EQ(rows[0][3], "12");
    EXPECT_EQ(rows[0][4], "48");
    // l reads the header streams only: the checksum column gives the data's
    // CRC-32 as the trailer holds it (t checks it).
    EXPECT_EQ(rows[0][9], crcText(readFileBytes(dir.file("text.txt"))));
    EXPECT_EQ(rows[1][9], crcText(readFileBytes(dir.file("noise.bin"))));
    EXPECT_EQ(rows[1][10], "-") << "random bytes are not word coded";
    EXPECT_TRUE(contains(listed.output, " no checksum ")) << listed.output;
    EXPECT_TRUE(contains(listed.output, " 3 entries\n")) << listed.output;
    EXPECT_FALSE(fileExists(dir.file("out"))) << "nothing is written";
}

// Before, every line of l was 123 columns and more: by default it now fits
// 100 columns for names of up to 25 characters, and -w shows every column.
TEST(ListingProgram, TheListingFitsOneHundredColumnsAndWShowsEveryColumn) {
    TempDir dir;
    makeThreeEntries(dir);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    writeFileBytes(dir.file("folder/a-longer-name.txt"), bytesOf("in a folder\n"));
    ASSERT_EQ(runNimbolt("e -m48 -r -fall.nbt folder", dir.path).exitCode, 0);
    const uint64_t archiveSize = readFileBytes(dir.file("all.nbt")).size();
    const std::vector<std::string> names = {"text.txt", "noise.bin", "plain.txt", "folder/a-longer-name.txt"};

    const CommandResult fitted = runNimbolt("l all.nbt", dir.path);
    ASSERT_EQ(fitted.exitCode, 0) << fitted.output;
    std::istringstream lines(fitted.output);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_LE(line.size(), 100u) << line;
    EXPECT_TRUE(contains(fitted.output, "Length        Packed   Ratio Time (UTC)       Checksum        Trick Name\n"))
        << fitted.output;
    const auto rows = listedEntries(fitted.output, names);
    ASSERT_EQ(rows.size(), 4u) << fitted.output;
    // Columns: length, packed, ratio, date, time to the minute, checksum, trick, name.
    uint64_t packed = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 8u) << fitted.output;
        packed += groupedNumber(row[1]);
        EXPECT_EQ(row[4].size(), 5u) << "hours and minutes: " << row[4];
    }
    EXPECT_EQ(packed, archiveSize - 4 * 4) << fitted.output;
    EXPECT_EQ(groupedNumber(rows[1][0]), 5000u);
    // l reads the header streams only: the checksum column gives the data's
    // CRC-32 as the trailer holds it (t checks it).
    EXPECT_EQ(rows[0][5], crcText(readFileBytes(dir.file("text.txt"))));
    EXPECT_EQ(rows[0][6], "2") << "the trick number";
    EXPECT_EQ(rows[3].back(), "folder/a-longer-name.txt") << "the stored path";

    const CommandResult wide = runNimbolt("l -w all.nbt", dir.path);
    ASSERT_EQ(wide.exitCode, 0) << wide.output;
    for (const char* column : {" Order ", " Memory ", " Mode ", " Dictionary "}) {
        EXPECT_TRUE(contains(wide.output, column)) << column << "\n" << wide.output;
        EXPECT_FALSE(contains(fitted.output, column)) << column << "\n" << fitted.output;
    }
    const auto wideRows = listedEntries(wide.output, names);
    ASSERT_EQ(wideRows.size(), 4u) << wide.output;
    EXPECT_EQ(wideRows[0][3], "12");
    EXPECT_EQ(wideRows[0][7].size(), 8u) << "the time to the second: " << wideRows[0][7];
}

// The pieces of a whole (-s) are one line of l with the piece count and
// their lengths added up, where before each piece had a line of its own; a
// whole that lacks a piece is listed piece by piece, beside the damage.
TEST(ListingProgram, AWholeOfPiecesIsOneLine) {
    TempDir dir;
    writeFileBytes(dir.file("big.bin"), randomBytes(2500000, 7));
    writeFileBytes(dir.file("small.txt"), bytesOf("small\n"));
    ASSERT_EQ(runNimbolt("e -m48 -o2 -s1 -fp.nbt big.bin small.txt", dir.path).exitCode, 0);
    const Bytes archive = readFileBytes(dir.file("p.nbt"));
    const CommandResult listed = runNimbolt("l p.nbt", dir.path);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_FALSE(contains(listed.output, "big.bin.00000")) << listed.output;
    const auto rows = listedEntries(listed.output, {"big.bin (3 pieces)", "small.txt"});
    ASSERT_EQ(rows.size(), 2u) << listed.output;
    EXPECT_EQ(groupedNumber(rows[0][0]), 2500000u);
    EXPECT_EQ(groupedNumber(rows[0][1]) + groupedNumber(rows[1][1]), archive.size() - 4 * 4) << listed.output;
    EXPECT_EQ(rows[0][5], crcText(readFileBytes(dir.file("big.bin")))) << "the whole's CRC-32";
    EXPECT_TRUE(contains(listed.output, " 4 entries\n")) << "the total counts the archive's entries";
    EXPECT_TRUE(contains(runNimbolt("l -w p.nbt", dir.path).output, " big.bin (3 pieces)\n"));

    // Cut off after the second piece (entries start with the magic A4 93 8B EF).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= archive.size(); ++i)
        if (archive[i] == 0xA4 && archive[i + 1] == 0x93 && archive[i + 2] == 0x8B && archive[i + 3] == 0xEF)
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 4u);
    writeFileBytes(dir.file("cut.nbt"), Bytes(archive.begin(), archive.begin() + static_cast<long>(starts[2])));
    const CommandResult cut = runNimbolt("l cut.nbt", dir.path);
    EXPECT_NE(cut.exitCode, 0) << cut.output;
    EXPECT_EQ(listedEntries(cut.output, {"big.bin.000001", "big.bin.000002"}).size(), 2u) << cut.output;
    EXPECT_TRUE(contains(cut.output, "piece big.bin.000003 is missing")) << cut.output;
    // t: the pieces' verdicts and the whole's on standard output, what is missing on standard error.
    const SeparateOutput tested = runNimboltApart("t cut.nbt", dir.path);
    EXPECT_NE(tested.exitCode, 0);
    EXPECT_TRUE(contains(tested.output, "big.bin.000001: OK\nbig.bin.000002: OK\nbig.bin: FAILED\n")) << tested.output;
    EXPECT_TRUE(contains(tested.error, "nimbolt: damaged archive (cut.nbt: piece big.bin.000003 is missing")) << tested.error;
    EXPECT_FALSE(contains(tested.output, "missing")) << tested.output;
}

TEST(ListingProgram, TestReportsEveryEntryAndFailsOnDamage) {
    TempDir dir;
    const size_t firstTwo = makeThreeEntries(dir);
    const CommandResult tested = runNimbolt("t all.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "text.txt: OK\nnoise.bin: OK\nplain.txt: OK (no checksum)\n")) << tested.output;

    // Truncated: the last entry is cut short.
    const Bytes archive = readFileBytes(dir.file("all.nbt"));
    writeFileBytes(dir.file("cut.nbt"), Bytes(archive.begin(), archive.end() - 5));
    const CommandResult cut = runNimbolt("t cut.nbt", dir.path);
    EXPECT_EQ(cut.exitCode, 255) << cut.output;
    EXPECT_TRUE(contains(cut.output, "noise.bin: OK\n")) << cut.output;
    EXPECT_TRUE(contains(cut.output, "plain.txt: FAILED\n")) << cut.output;
    EXPECT_TRUE(contains(cut.output, "nimbolt: cut.nbt: entry 3 (plain.txt): ")) << cut.output;
    EXPECT_TRUE(contains(cut.output, "Error: 1 of 3 entries failed the test!")) << cut.output;

    // A changed byte in the stored random data: that entry fails its
    // checksum, and the entry after it is still tested.
    Bytes damaged = archive;
    damaged[firstTwo - 1000] ^= 0x01;
    writeFileBytes(dir.file("bad.nbt"), damaged);
    const CommandResult bad = runNimbolt("t bad.nbt", dir.path);
    EXPECT_EQ(bad.exitCode, 255) << bad.output;
    EXPECT_TRUE(contains(bad.output, "noise.bin: FAILED\n")) << bad.output;
    EXPECT_TRUE(contains(bad.output, "nimbolt: bad.nbt: entry 2 (noise.bin): checksum mismatch\n")) << bad.output;
    EXPECT_TRUE(contains(bad.output, "plain.txt: OK (no checksum)\n")) << bad.output;
}

TEST(ListingProgram, ArchivesAreTestedInParallelAndReportedInOrder) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // Sizes run from 20000 to 45000 bytes, so the workers have unequal loads and reports
        // printed as they finish could come out of order.
        writeFileBytes(dir.file(name), randomBytes(20000 + 5000 * i, 40 + i));
        names += " " + name;
    }
    // Without -f each file gets an archive of its own, f0.nbt to f5.nbt.
    ASSERT_EQ(runNimbolt("e -m48 -j4" + names, dir.path).exitCode, 0);
    const CommandResult tested = runNimbolt("t -j4 f0.nbt f1.nbt f2.nbt f3.nbt f4.nbt f5.nbt", dir.path);
    ASSERT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "f0.txt: OK\nf1.txt: OK\nf2.txt: OK\nf3.txt: OK\nf4.txt: OK\nf5.txt: OK\n"))
        << tested.output;
    // Exit code 1 stands apart from the 255 of a damaged entry.
    EXPECT_EQ(runNimbolt("t -j4 f0.nbt missing.nbt", dir.path).exitCode, 1) << "a missing archive is skipped";
}

TEST(ListingProgram, AnUnreadableTrailerIsDamage) {
    HandMadeEntry entry;
    entry.name = "odd.txt";
    entry.trickBytes = {0, 'K', 4, 1};  // a record cut short
    entry.dataStreams = storedCodedStream(bytesOf("odd"));
    entry.fileLength = 3;
    TempDir dir;
    writeFileBytes(dir.file("odd.nbt"), buildEntry(entry));
    const CommandResult tested = runNimbolt("t odd.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 255) << tested.output;
    EXPECT_TRUE(contains(tested.output, "odd.txt: FAILED\n")) << tested.output;
    EXPECT_TRUE(contains(tested.output, "nimbolt: odd.nbt: entry 1 (odd.txt): damaged trailer (not a sequence of records)\n"))
        << tested.output;
    const CommandResult listed = runNimbolt("l odd.nbt", dir.path);
    EXPECT_EQ(listed.exitCode, 255) << listed.output;
    EXPECT_TRUE(contains(listed.output, " damaged trailer ")) << listed.output;
    const CommandResult decoded = runNimbolt("d odd.nbt", dir.path);
    EXPECT_EQ(decoded.exitCode, 255) << decoded.output;
    EXPECT_FALSE(fileExists(dir.file("odd.txt")));
}

TEST(ListingProgram, UsageNamesTestListAndPlainAfterTheOriginalLines) {
    TempDir dir;
    const CommandResult usage = runNimbolt("e", dir.path);
    EXPECT_EQ(usage.exitCode, 255);
    const size_t original = usage.output.find("\t-tN    - set trick number\n");
    const size_t plain = usage.output.find("\t-p     - plain entries: no trailer");
    const size_t test = usage.output.find("\tnimbolt t ARCHIVE... tests every entry");
    const size_t list = usage.output.find("\tnimbolt l ARCHIVE... lists every entry");
    ASSERT_NE(original, std::string::npos) << usage.output;
    // npos is the largest size_t, so a missing line would still pass the order checks below as the
    // greater side; these checks rule that out.
    EXPECT_NE(plain, std::string::npos) << usage.output;
    EXPECT_NE(test, std::string::npos) << usage.output;
    EXPECT_NE(list, std::string::npos) << usage.output;
    EXPECT_LT(original, plain);
    EXPECT_LT(plain, test);
    EXPECT_LT(test, list);
    // The commands t and l are accepted in either case; others still are not.
    EXPECT_EQ(runNimbolt("T nothing*.nbt", dir.path).exitCode, 1);
    // No archive matches the pattern, so exit code 1 shows that the command itself was accepted.
    EXPECT_EQ(runNimbolt("List nothing*.nbt", dir.path).exitCode, 1);
    EXPECT_TRUE(contains(runNimbolt("x a.nbt", dir.path).output, "unknown command 'x'"));
}

TEST(ListingProgram, AFolderThatRestoringRefusesFailsTheTest) {
    HandMadeEntry escaping;
    escaping.name = "e.txt";
    escaping.trickBytes = {0};
    const Bytes escapingChecksum = checksumRecord(bytesOf("out"));
    const Bytes escapingFolder = folderRecords("../xy");
    escaping.trickBytes.insert(escaping.trickBytes.end(), escapingChecksum.begin(), escapingChecksum.end());
    escaping.trickBytes.insert(escaping.trickBytes.end(), escapingFolder.begin(), escapingFolder.end());
    escaping.dataStreams = storedCodedStream(bytesOf("out"));
    escaping.fileLength = 3;
    HandMadeEntry fine;
    fine.name = "f.txt";
    fine.trickBytes = {0};
    const Bytes checksum = checksumRecord(bytesOf("in"));
    const Bytes folder = folderRecords("sub");
    fine.trickBytes.insert(fine.trickBytes.end(), checksum.begin(), checksum.end());
    fine.trickBytes.insert(fine.trickBytes.end(), folder.begin(), folder.end());
    fine.dataStreams = storedCodedStream(bytesOf("in"));
    fine.fileLength = 2;
    Bytes archive = buildEntry(escaping);
    const Bytes second = buildEntry(fine);
    archive.insert(archive.end(), second.begin(), second.end());
    TempDir dir;
    writeFileBytes(dir.file("f.nbt"), archive);
    const CommandResult tested = runNimbolt("t f.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 255) << tested.output;
    EXPECT_TRUE(contains(tested.output, "../xy/e.txt: FAILED\n")) << tested.output;
    EXPECT_TRUE(contains(tested.output, "nimbolt: f.nbt: entry 1 (../xy/e.txt): unsafe folder \"../xy\"\n")) << tested.output;
    EXPECT_TRUE(contains(tested.output, "sub/f.txt: OK\n")) << tested.output;
    const CommandResult listed = runNimbolt("l f.nbt", dir.path);
    EXPECT_EQ(listed.exitCode, 255) << listed.output;
    EXPECT_TRUE(contains(listed.output, "nimbolt: f.nbt: entry 1 (../xy/e.txt): unsafe folder \"../xy\"\n")) << listed.output;
    EXPECT_EQ(runNimbolt("d f.nbt", dir.path).exitCode, 255) << "restoring refuses it as well";
}

// A 0-byte file is an archive of no entries: t and l say so (and pass), where
// before they printed nothing at all.
TEST(ListingCli, AnEmptyFileIsReportedAsAnEmptyArchive) {
    TempDir dir;
    writeFileBytes(dir.file("z.nbt"), Bytes());
    for (const char* command : {"t z.nbt", "l z.nbt"}) {
        const CommandResult result = runNimbolt(command, dir.path);
        EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, "z.nbt: empty archive\n")) << command << "\n" << result.output;
    }
}
