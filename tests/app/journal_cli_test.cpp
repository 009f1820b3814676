// Journals that heal: an empty or short journal, a 0-byte archive, bytes
// joined after a killed append, a new archive of a failing run, and a name
// too long for "NAME.journal".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/archive/append_journal.h"
#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// Restores `archive` into a new directory: the exit code, the output and the bytes of `names` there.
struct Restored {
    int exitCode = -1;
    std::string output;
    std::vector<Bytes> files;
};
Restored restore(const std::string& archive, const std::vector<std::string>& names) {
    TempDir out;
    Restored result;
    const CommandResult run = runNimbolt("d -y " + shellQuoted(archive), out.path);
    result.exitCode = run.exitCode;
    result.output = run.output;
    for (const std::string& name : names)
        result.files.push_back(fileExists(out.file(name)) ? readFileBytes(out.file(name)) : Bytes{'?'});
    return result;
}

// An archive of one entry made by the program in `dir`, named A.nbt.
Bytes makeArchive(const TempDir& dir, const std::string& name, const Bytes& data) {
    writeFileBytes(dir.file(name), data);
    EXPECT_EQ(runNimbolt("e -m48 -fA.nbt " + name, dir.path).exitCode, 0);
    return readFileBytes(dir.file("A.nbt"));
}

}  // namespace

// Before: an empty journal (a kill between its creation and its write) made
// every e -f and d fail with "not a NIMBOLT journal" while t and l passed.
TEST(Journal, AnEmptyOrShortJournalIsRemovedWithAWarning) {
    const std::vector<std::string> shortJournals = {"", "NIMBOLT jour", "NIMBOLT journal\narchive-length 1",
                                                    "NIMBOLT journal 12"};
    const Bytes first = bytesOf("the entry before the stopped append\n");
    for (const std::string& journal : shortJournals) {
        for (const std::string command : {"e", "d", "t", "l"}) {
            TempDir dir;
            makeArchive(dir, "first.txt", first);
            writeFileBytes(journalPath(dir.file("A.nbt")), bytesOf(journal));
            writeFileBytes(dir.file("later.txt"), bytesOf("later"));
            TempDir out;
            const std::string archive = shellQuoted(dir.file("A.nbt"));
            const CommandResult run = command == std::string("e")   ? runNimbolt("e -m48 -fA.nbt later.txt", dir.path)
                                      : command == std::string("d") ? runNimbolt("d " + archive, out.path)
                                                                    : runNimbolt(command + " " + archive, dir.path);
            EXPECT_EQ(run.exitCode, 0) << command << " with journal \"" << journal << "\"\n" << run.output;
            EXPECT_TRUE(contains(run.output, "left this journal empty or short: removed")) << command << run.output;
            EXPECT_FALSE(fileExists(journalPath(dir.file("A.nbt")))) << command;
        }
    }
}

// Before: a kill between creating a new archive and its first byte left 0
// bytes, which e -f refused as "not a NIMBOLT archive" while d took it as empty.
TEST(Journal, AZeroByteArchiveTakesEntries) {
    TempDir dir;
    writeFileBytes(dir.file("A.nbt"), Bytes{});
    const Bytes data = bytesOf("into an empty archive");
    writeFileBytes(dir.file("x.txt"), data);
    const CommandResult append = runNimbolt("e -m48 -fA.nbt x.txt", dir.path);
    EXPECT_EQ(append.exitCode, 0) << append.output;
    const Restored restored = restore(dir.file("A.nbt"), {"x.txt"});
    EXPECT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(restored.files, std::vector<Bytes>{data});
}

// Before: a run that created a new archive and failed before its first entry
// byte (here: its journal cannot be read) left the empty archive behind.
TEST(Journal, ANewArchiveOfAFailingRunIsRemoved) {
    TempDir dir;
    writeFileBytes(dir.file("x.txt"), bytesOf("x"));
    ASSERT_EQ(mkdir(journalPath(dir.file("new.nbt")).c_str(), 0755), 0);
    const CommandResult run = runNimbolt("e -m48 -fnew.nbt x.txt", dir.path);
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_FALSE(fileExists(dir.file("new.nbt"))) << run.output;
    EXPECT_TRUE(fileExists(dir.file("x.txt")));
}

// Before: a 248-255-byte file name fitted as NAME.nbt but not as
// NAME.nbt.journal: the run failed and left an empty NAME.nbt.
TEST(Journal, ANameTooLongForItsJournalNameIsCompressed) {
    TempDir dir;
    const std::string name = std::string(247, 'n') + ".txt";
    const Bytes data = bytesOf("a file with a long name");
    writeFileBytes(dir.file(name), data);
    const CommandResult run = runNimbolt("e -m48 " + name, dir.path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string archive = dir.file(std::string(247, 'n') + ".nbt");
    EXPECT_FALSE(fileExists(journalPath(archive)));
    const Restored restored = restore(archive, {name});
    EXPECT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(restored.files, std::vector<Bytes>{data});
    // With -f too, where the journal's name is taken the same way.
    const CommandResult appended = runNimbolt("e -m48 -f" + std::string(250, 'a') + ".nbt " + name, dir.path);
    EXPECT_EQ(appended.exitCode, 0) << appended.output;
}

// Before: after a killed append, `cat B.nbt >> A.nbt` and the next e -fA.nbt
// cut A back to the journal's length and B's entries were gone; d refused A+B.
TEST(Journal, BytesJoinedAfterAKilledAppendAreKept) {
    TempDir dir;
    const Bytes first = bytesOf("first.txt: an entry of A\n");
    const Bytes good = makeArchive(dir, "first.txt", first);
    // The state a kill leaves: part of the entry on disk, and its journal.
    // Stored as they are (random bytes), with the entry magic inside: those
    // magics are the entry's own, not the start of bytes appended after it.
    Bytes lost = randomBytes(6000, 21);
    for (const size_t at : {size_t(1000), size_t(2000)})
        for (size_t i = 0; i < 4; ++i)
            lost[at + i] = Bytes{0xA4, 0x93, 0x8B, 0xEF}[i];
    writeFileBytes(dir.file("lost.bin"), lost);
    ASSERT_EQ(runNimbolt("e -m48 -flost.nbt lost.bin", dir.path).exitCode, 0);
    const Bytes lostEntry = readFileBytes(dir.file("lost.nbt"));
    const std::string archive = dir.file("A.nbt");
    for (const size_t written : {size_t(0), size_t(3), size_t(2500), lostEntry.size()}) {
        writeFileBytes(archive, joinedBytes(good, Bytes(lostEntry.begin(), lostEntry.begin() + written)));
        writeJournal(archive, static_cast<int64_t>(good.size()), lostEntry);
        // Another archive joined to it, as the README's recipe for joining archives does.
        TempDir other;
        const Bytes b1 = bytesOf("b1.txt of archive B\n");
        const Bytes b2 = randomBytes(3000, 22);
        writeFileBytes(other.file("b1.txt"), b1);
        writeFileBytes(other.file("b2.bin"), b2);
        ASSERT_EQ(runNimbolt("e -m48 -fB.nbt b1.txt b2.bin", other.path).exitCode, 0);
        ASSERT_EQ(runCommand("cat " + shellQuoted(other.file("B.nbt")) + " >> " + shellQuoted(archive), dir.path).exitCode, 0);

        const std::string label = "after " + std::to_string(written) + " bytes of the killed entry";
        const Restored before = restore(archive, {"first.txt", "b1.txt", "b2.bin"});
        EXPECT_EQ(before.exitCode, 0) << label << "\n" << before.output;
        EXPECT_EQ(before.files, (std::vector<Bytes>{first, b1, b2})) << label << "\n" << before.output;
        for (const char* command : {"t", "l"}) {
            const CommandResult inspected = runNimbolt(std::string(command) + " " + shellQuoted(archive), dir.path);
            EXPECT_EQ(inspected.exitCode, 0) << label << "\n" << inspected.output;
        }

        const Bytes later = bytesOf("later.txt, appended after the join\n");
        writeFileBytes(dir.file("later.txt"), later);
        const CommandResult append = runNimbolt("e -m48 -fA.nbt later.txt", dir.path);
        EXPECT_EQ(append.exitCode, 0) << label << "\n" << append.output;
        EXPECT_FALSE(fileExists(journalPath(archive))) << label;
        const Restored after = restore(archive, {"first.txt", "b1.txt", "b2.bin", "later.txt"});
        EXPECT_EQ(after.exitCode, 0) << label << "\n" << after.output;
        EXPECT_EQ(after.files, (std::vector<Bytes>{first, b1, b2, later})) << label << "\n" << after.output;
        EXPECT_FALSE(contains(after.output, "lost.bin")) << label << ": the killed entry is gone";
    }
}

// Before: the journal of an append of pieces was rewritten in place before
// each piece; a kill between emptying it and writing it again left an empty
// journal, which the next run took for an append stopped before its first
// byte: the earlier pieces stayed, an incomplete whole. Now the new journal
// is written aside and renamed over the old one. The hooked program kills
// itself at that moment of its N-th journal: the journal then still covers
// every piece written so far, readers stop at them, and the next e -f cuts
// them all off.
TEST(Journal, AKillWhileTheJournalIsReplacedKeepsTheEarlierPiecesCovered) {
    const Bytes first = bytesOf("first.txt: the entry before the pieces\n");
    std::string text;
    for (uint32_t i = 0; text.size() < 3300000; ++i)
        text += "piece line " + std::to_string(i * 7919 % 100003) + "\n";
    for (const int killAt : {1, 2, 3, 4}) {
        TempDir dir;
        const Bytes good = makeArchive(dir, "first.txt", first);
        writeFileBytes(dir.file("big.txt"), bytesOf(text));
        const std::string label = "killed at journal " + std::to_string(killAt);
        const CommandResult killed =
            runCommand("NIMBOLT_TEST_KILL_AT_JOURNAL=" + std::to_string(killAt) + " '" NIMBOLT_HOOKED_BINARY
                       "' e -m48 -o2 -j1 -s1 -fA.nbt big.txt",
                       dir.path);
        EXPECT_NE(killed.exitCode, 0) << label << "\n" << killed.output;
        const std::string archive = dir.file("A.nbt");
        const Bytes left = readFileBytes(archive);
        // Journal N replaces the one of the N-1 pieces written before it.
        if (killAt == 1) {
            EXPECT_EQ(left, good) << label;
            EXPECT_FALSE(fileExists(journalPath(archive))) << label;
        } else {
            EXPECT_GT(left.size(), good.size()) << label;
            ASSERT_TRUE(fileExists(journalPath(archive))) << label;
            const CommandResult tested = runNimbolt("t A.nbt", dir.path);
            EXPECT_NE(tested.exitCode, 0) << label << "\n" << tested.output;
            EXPECT_TRUE(contains(tested.output, "interrupted write")) << label << "\n" << tested.output;
            EXPECT_FALSE(contains(tested.output, "left this journal empty or short")) << label << tested.output;
        }
        EXPECT_TRUE(fileExists(journalReplacementPath(archive))) << label << ": the new journal was written aside";

        const Bytes later = bytesOf("later.txt\n");
        writeFileBytes(dir.file("later.txt"), later);
        const CommandResult append = runNimbolt("e -m48 -fA.nbt later.txt", dir.path);
        EXPECT_EQ(append.exitCode, 0) << label << "\n" << append.output;
        if (killAt > 1) {
            EXPECT_TRUE(contains(append.output, "an interrupted append was undone (cut back from")) << append.output;
        }
        EXPECT_FALSE(fileExists(journalPath(archive))) << label;
        EXPECT_FALSE(fileExists(journalReplacementPath(archive))) << label;
        const Restored restored = restore(archive, {"first.txt", "later.txt"});
        EXPECT_EQ(restored.exitCode, 0) << label << "\n" << restored.output;
        EXPECT_EQ(restored.files, (std::vector<Bytes>{first, later})) << label;
        EXPECT_FALSE(contains(restored.output, "big.txt")) << label << "\n" << restored.output;
    }
}
