// e -u -f: a file whose newest entry in the archive has its stored path,
// length and time is not appended again; d restores the newest version of a
// name, and -vN the N-th.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/archive/archive_reader.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/stored_versions.h"
#include "tricks/coding_context.h"
#include "tests/support/test_support.h"

namespace {

size_t entriesIn(const Bytes& archive) {
    size_t count = 0;
    for (size_t i = 0; i + 4 <= archive.size(); ++i)
        count += archive[i] == 0xA4 && archive[i + 1] == 0x93 && archive[i + 2] == 0x8B && archive[i + 3] == 0xEF;
    return count;
}

void setTime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(Update, UnchangedFilesAreNotAppendedAndTheNewestVersionIsRestored) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tree/sub").c_str(), 0755), 0);
    const std::vector<std::string> names = {"tree/a.txt", "tree/b.bin", "tree/sub/a.txt"};
    for (size_t i = 0; i < names.size(); ++i) {
        writeFileBytes(dir.file(names[i]), randomBytes(2000 + 500 * i, 30 + static_cast<uint32_t>(i)));
        setTime(dir.file(names[i]), 1600000000 + static_cast<time_t>(i), 123456789);
    }
    const Bytes first = readFileBytes(dir.file("tree/a.txt"));
    ASSERT_EQ(runNimbolt("e -m48 -u -r -fA.nbt tree", dir.path).exitCode, 0);
    const Bytes once = readFileBytes(dir.file("A.nbt"));
    EXPECT_EQ(entriesIn(once), 3u);

    const CommandResult again = runNimbolt("e -m48 -u -r -fA.nbt tree", dir.path);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(contains(again.output, "nothing appended, 3 files up to date in ")) << again.output;
    EXPECT_FALSE(contains(again.output, "0 files")) << again.output;
    EXPECT_EQ(readFileBytes(dir.file("A.nbt")), once) << "nothing appended the second time";

    // Another time (by a nanosecond) or another length is another version.
    setTime(dir.file("tree/b.bin"), 1600000001, 123456790);
    writeFileBytes(dir.file("tree/a.txt"), bytesOf("the second version of a.txt\n"));
    setTime(dir.file("tree/a.txt"), 1600000000, 123456789);
    const CommandResult changed = runNimbolt("e -m48 -u -r -fA.nbt tree", dir.path);
    EXPECT_EQ(changed.exitCode, 0) << changed.output;
    EXPECT_TRUE(contains(changed.output, ", 1 up to date, not appended\n")) << changed.output;
    EXPECT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), 5u);
    const CommandResult touched = runNimbolt("e -m48 -u -r -fA.nbt tree", dir.path);
    EXPECT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), 5u) << touched.output;
    // Without -u every file is appended again.
    ASSERT_EQ(runNimbolt("e -m48 -r -fB.nbt tree", dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("e -m48 -r -fB.nbt tree", dir.path).exitCode, 0);
    EXPECT_EQ(entriesIn(readFileBytes(dir.file("B.nbt"))), 6u);

    // l shows every version; d restores the newest of each path, -v1 the first.
    const CommandResult listed = runNimbolt("l A.nbt", dir.path);
    EXPECT_TRUE(contains(listed.output, " 5 entries\n")) << listed.output;
    const CommandResult restored = runNimbolt("d -Cnew A.nbt", dir.path);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_TRUE(contains(restored.output, "a.txt: | older version, not restored\n")) << restored.output;
    EXPECT_EQ(readFileBytes(dir.file("new/tree/a.txt")), bytesOf("the second version of a.txt\n"));
    EXPECT_EQ(readFileBytes(dir.file("new/tree/sub/a.txt")), readFileBytes(dir.file("tree/sub/a.txt")));
    struct stat info;
    ASSERT_EQ(stat(dir.file("new/tree/b.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456790);
    const CommandResult oldest = runNimbolt("d -v1 -Cold A.nbt", dir.path);
    ASSERT_EQ(oldest.exitCode, 0) << oldest.output;
    EXPECT_EQ(readFileBytes(dir.file("old/tree/a.txt")), first);
    EXPECT_TRUE(contains(oldest.output, "a.txt: | version 2, not restored\n")) << oldest.output;

    // -u reads the archive's header streams only.
    ArchiveReader reader(dir.file("A.nbt"), ArchiveReader::Lock::shared);
    CodingContext context;
    std::vector<StoredVersion> versions;
    const uint64_t before = decodedDataBytes();
    ASSERT_TRUE(readStoredVersions(context, reader, true, versions));
    EXPECT_EQ(decodedDataBytes(), before);
    ASSERT_EQ(versions.size(), 5u);
    EXPECT_EQ(versions[3].path, "tree/a.txt");
    EXPECT_EQ(versions[4].path, "tree/b.bin");
    EXPECT_EQ(newestVersions(versions)["tree/a.txt"], 4u);
}

// An archive of an earlier build holds no index record: d cannot know the
// newest version before it starts, restores each in turn, and the later one
// replaces the earlier without a question.
TEST(Update, VersionsWithoutIndexRestoreInTurnTheLastWinning) {
    TempDir dir;
    writeFileBytes(dir.file("x.txt"), bytesOf("first\n"));
    ASSERT_EQ(runNimbolt("e -m48 -p -fA.nbt x.txt", dir.path).exitCode, 0);
    writeFileBytes(dir.file("x.txt"), bytesOf("second, longer\n"));
    ASSERT_EQ(runNimbolt("e -m48 -p -fA.nbt x.txt", dir.path).exitCode, 0);
    const CommandResult restored = runNimbolt("d -Cout A.nbt", dir.path, "");
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_FALSE(contains(restored.output, "overwrite")) << restored.output;
    EXPECT_EQ(readFileBytes(dir.file("out/x.txt")), bytesOf("second, longer\n"));
}

// Before: -u was ignored where a run streams (-s, standard input, a file over
// the single-entry limit): every file was appended again. Now both paths
// leave out the same files; standard input, which has no time to compare, is
// always appended and the summary says so; -u without an archive to compare
// with is refused before anything is written.
TEST(Update, TheStreamingPathLeavesOutWhatTheArchiveHolds) {
    TempDir dir;
    // Pieces of 1 MB: big.txt is three of them, small.txt one ordinary entry.
    std::string text;
    for (uint32_t i = 0; text.size() < 2500000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the big file\n";
    writeFileBytes(dir.file("big.txt"), bytesOf(text));
    writeFileBytes(dir.file("small.txt"), bytesOf("a small file\n"));
    setTime(dir.file("big.txt"), 1600000000, 5);
    setTime(dir.file("small.txt"), 1600000000, 6);
    ASSERT_EQ(runNimbolt("e -m48 -s1 -fA.nbt big.txt small.txt", dir.path).exitCode, 0);
    ASSERT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), 4u);

    struct Step {
        const char* label;
        const char* arguments;
        const char* input;     // standard input ("" for none)
        size_t newEntries;     // entries the step appends
        const char* summary;   // what its summary says
    };
    const std::vector<Step> steps = {
        {"pieces held", "e -m48 -u -s1 -fA.nbt big.txt small.txt", "", 0,
         "nothing appended, 2 files up to date in "},
        {"held pieces, ordinary run", "e -m48 -u -fA.nbt big.txt small.txt", "", 0,
         "nothing appended, 2 files up to date in "},
        {"one file held, standard input", "e -m48 -u -s1 -fA.nbt small.txt -", "piped\n", 1,
         "1 file: 6 -> "},
        {"standard input alone", "e -m48 -u -fA.nbt -", "piped again\n", 1,
         ", standard input appended (no time to compare)\n"},
    };
    for (const Step& step : steps) {
        const size_t before = entriesIn(readFileBytes(dir.file("A.nbt")));
        const CommandResult run = runNimbolt(step.arguments, dir.path, step.input);
        EXPECT_EQ(run.exitCode, 0) << step.label << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, step.summary)) << step.label << "\n" << run.output;
        EXPECT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), before + step.newEntries) << step.label;
    }
    const CommandResult mixed = runNimbolt("e -m48 -u -s1 -fA.nbt small.txt -", dir.path, "x\n");
    EXPECT_TRUE(contains(mixed.output, ", 1 up to date, not appended, standard input appended")) << mixed.output;

    // A file of another length is appended as pieces again, and d restores that newest whole.
    text += "one more line\n";
    writeFileBytes(dir.file("big.txt"), bytesOf(text));
    setTime(dir.file("big.txt"), 1600000000, 5);
    const size_t before = entriesIn(readFileBytes(dir.file("A.nbt")));
    const CommandResult changed = runNimbolt("e -m48 -u -s1 -fA.nbt big.txt small.txt", dir.path);
    EXPECT_TRUE(contains(changed.output, ", 1 up to date, not appended\n")) << changed.output;
    EXPECT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), before + 3);
    ASSERT_EQ(runNimbolt("d -Cout A.nbt -- big.txt", dir.path).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("out/big.txt")), bytesOf(text));

    // Nothing to compare with: refused, and nothing is written.
    for (const char* arguments : {"e -m48 -u small.txt", "e -m48 -u -f- small.txt", "e -m48 -u -s1 small.txt"}) {
        const CommandResult refused = runNimbolt(arguments, dir.path);
        EXPECT_EQ(refused.exitCode, 255) << arguments << "\n" << refused.output;
        EXPECT_TRUE(contains(refused.output, "-u leaves out what the archive of -fNAME holds")) << refused.output;
        EXPECT_FALSE(fileExists(dir.file("small.nbt"))) << arguments;
    }
}

// Before: an empty folder's entry was appended again by every e -u -r (the
// folder's own size never matched the entry's 0), and a symbolic link was
// held against the file it points to. Both are compared as they are stored.
TEST(Update, LinksAndFoldersAreComparedAsTheyAreStored) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tree/empty").c_str(), 0755), 0);
    writeFileBytes(dir.file("tree/f.txt"), bytesOf("a file of a few more bytes than its link's text\n"));
    ASSERT_EQ(symlink("f.txt", dir.file("tree/lnk").c_str()), 0);
    ASSERT_EQ(runNimbolt("e -m48 -r -fA.nbt tree", dir.path).exitCode, 0);
    ASSERT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), 3u);
    for (const char* switches : {"-u -r", "-u -r -s1"}) {
        const CommandResult again = runNimbolt(std::string("e -m48 ") + switches + " -fA.nbt tree", dir.path);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_TRUE(contains(again.output, "nothing appended, 3 files up to date in ")) << switches << "\n" << again.output;
        EXPECT_EQ(entriesIn(readFileBytes(dir.file("A.nbt"))), 3u) << switches;
    }
    // A link that points elsewhere now is another version.
    ASSERT_EQ(unlink(dir.file("tree/lnk").c_str()), 0);
    ASSERT_EQ(symlink("other.txt", dir.file("tree/lnk").c_str()), 0);
    const CommandResult changed = runNimbolt("e -m48 -u -r -fA.nbt tree", dir.path);
    EXPECT_TRUE(contains(changed.output, "1 file: ")) << changed.output;
    EXPECT_TRUE(contains(changed.output, ", 2 up to date, not appended\n")) << changed.output;
}

// Before: d -c wrote every version of a name, one after the other, and -vN
// changed nothing. It writes the entries d restores: the newest version of
// each stored path (a whole of pieces as one), or with -vN the N-th; the
// others are stepped over (by their index record) and links write nothing.
TEST(Update, DToStandardOutputWritesTheVersionsDRestores) {
    TempDir dir;
    const std::string big1(1500000, 'a');
    const std::string big2 = std::string(1200000, 'b') + std::string(600000, 'c');
    auto store = [&](const std::string& name, const std::string& data, const std::string& switches) {
        writeFileBytes(dir.file(name), bytesOf(data));
        ASSERT_EQ(runNimbolt("e -m48 " + switches + " -fA.nbt " + name, dir.path).exitCode, 0);
    };
    store("x.txt", "x one\n", "");
    store("big.txt", big1, "-s1");
    store("y.txt", "y only\n", "");
    store("x.txt", "x two, longer\n", "");
    ASSERT_EQ(symlink("y.txt", dir.file("lnk").c_str()), 0);
    store("lnk", "", "");
    store("big.txt", big2, "-s1");
    store("x.txt", "x three\n", "-p");  // no index record: the walk decodes it

    struct Case {
        const char* switches;
        const char* chosen;  // names after "--" ("" for none)
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "", "y only\n" + big2 + "x three\n"},
        {"-v1", "", "x one\n" + big1 + "y only\n"},
        {"-v2", "", "x two, longer\n" + big2},
        {"-v3", "", "x three\n"},
        {"", "x.txt", "x three\n"},
        {"-v2", "big.txt", big2},
        {"", "y.txt lnk", "y only\n"},
    };
    for (const Case& c : cases) {
        const std::string arguments = std::string(" d -c ") + c.switches + " A.nbt" +
                                      (*c.chosen != '\0' ? std::string(" -- ") + c.chosen : "");
        const CommandResult run =
            runCommand("(" + shellQuoted(nimboltBinary()) + arguments + " 2>/dev/null > out.bin)", dir.path);
        EXPECT_EQ(run.exitCode, 0) << arguments << "\n" << run.output;
        EXPECT_EQ(readFileBytes(dir.file("out.bin")), bytesOf(c.expected)) << arguments;
        // d restores the same versions.
        TempDir out;
        const CommandResult restored = runNimbolt(std::string("d ") + c.switches + " -C" + out.path + " " +
                                                      dir.file("A.nbt") +
                                                      (*c.chosen != '\0' ? std::string(" -- ") + c.chosen : ""),
                                                  dir.path);
        EXPECT_EQ(restored.exitCode, 0) << arguments << "\n" << restored.output;
        Bytes joined;
        for (const char* name : {"x.txt", "big.txt", "y.txt"})
            if (fileExists(out.file(name)))
                joined = joinedBytes(joined, readFileBytes(out.file(name)));
        Bytes sorted = bytesOf(c.expected);
        std::sort(sorted.begin(), sorted.end());
        std::sort(joined.begin(), joined.end());
        EXPECT_EQ(joined, sorted) << "d " << c.switches << " restores other versions than d -c writes";
    }
}
