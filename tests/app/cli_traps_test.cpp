// The nimbolt program where a careless command line used to lose data: names
// with '\' and ':', two files with one archive name, a directory in the way,
// restores that fail half-way, and archive paths that are not regular files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/files/platform_files.h"
#include "app/archive/stored_name.h"
#include "tests/support/test_support.h"

namespace {

// The names in a directory, without "." and "..".
std::vector<std::string> listing(const std::string& directory) {
    // readdir returns names in no fixed order, so they are sorted to allow comparison with a
    // literal list. Hidden names are kept, which lets a leftover temporary file make such a
    // comparison fail.
    std::vector<std::string> names;
    DIR* handle = opendir(directory.c_str());
    while (dirent* item = readdir(handle)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    return names;
}

// Entries follow each other without a separator, so joining their bytes is all it takes to make an
// archive of several.
Bytes concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A hand-made entry with a stored data stream and trick 0.
Bytes storedEntry(const std::string& name, const Bytes& data, uint32_t fileLength) {
    // The length is passed separately so that it can disagree with the data, as with "short" (5
    // bytes) under a length of 9.
    HandMadeEntry entry;
    entry.name = name;
    entry.dataStreams = storedCodedStream(data);
    entry.fileLength = fileLength;
    return buildEntry(entry);
}

}  // namespace

TEST(CliTraps, NamesWithBackslashAndColonRoundTrip) {
    // Before: the decoder refused these names after -d had deleted the source,
    // and in an -f archive the refused entry blocked every entry after it.
    const std::vector<std::string> names = {"backup-10:30.log", "a\\b.txt", "c:x", "plain.txt"};
    TempDir dir;
    for (const std::string& name : names)
        writeFileBytes(dir.file(name), bytesOf("contents of " + name));
    // Without -f each source gets its own archive, and only the extension is replaced:
    // backup-10:30.nbt and a\b.nbt. The single quotes keep the backslash from being taken as an
    // escape on the command line.
    const CommandResult own = runNimbolt("e -m48 -d 'backup-10:30.log' 'a\\b.txt'", dir.path);
    ASSERT_EQ(own.exitCode, 0) << own.output;
    // "c:x" goes in before plain.txt, so a decoder that stopped at the first name would also fail
    // to deliver the second.
    const CommandResult shared = runNimbolt("e -m48 -d -fall.nbt 'c:x' plain.txt", dir.path);
    ASSERT_EQ(shared.exitCode, 0) << shared.output;
    for (const std::string& name : names)
        EXPECT_FALSE(fileExists(dir.file(name))) << name << " deleted after its entry was written";

    // The sources are gone by now, so the files compared at the end can only have come out of the
    // three archives.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    for (const char* archive : {"../backup-10:30.nbt", "'../a\\b.nbt'", "../all.nbt"}) {
        const CommandResult decoded = runNimbolt(std::string("d ") + archive, dir.file("out"));
        EXPECT_EQ(decoded.exitCode, 0) << archive << "\n" << decoded.output;
    }
    for (const std::string& name : names)
        EXPECT_EQ(readFileBytes(dir.file("out/" + name)), bytesOf("contents of " + name)) << name;
}

// The counterpart to the round trip above: names that lead out of the directory, or cannot be a
// file name at all, must stop the run with the exact reason and leave no file behind.
TEST(CliTraps, NamesThatWouldLeaveTheDirectoryAreStillRefused) {
    // The name is a std::string because one case contains a NUL. Its length of 5 has to be given,
    // since construction from the literal alone would stop after "nul".
    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {"../up.txt", "its name contains '/'"},
        {"/tmp/abs.txt", "its name contains '/'"},
        {"..", "its name is \"..\""},
        {".", "its name is \".\""},
        {std::string("nul\0x", 5), "its name contains a NUL byte"},
    };
    // Counted by index so that a failure can be identified by number, as the names themselves may
    // hold a NUL.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string& name = cases[i].name;
        TempDir dir;
        // With the archive one level down, "../up.txt" would turn up in the outer directory, which
        // is listed at the end as well.
        ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
        writeFileBytes(dir.file("in/a.nbt"), storedEntry(name, bytesOf("x")));
        const CommandResult result = runNimbolt("d a.nbt", dir.file("in"));
        EXPECT_EQ(result.exitCode, 255) << i;
        // The whole line is compared: archive, entry number counted from 1, and the reason in
        // parentheses. The name is described and not repeated in the message.
        EXPECT_TRUE(contains(result.output, std::string("\nError: a.nbt: entry 1: read/write for file a.nbt: damaged archive (") +
                                                cases[i].reason + ")!\n"))
            << result.output;
        EXPECT_EQ(listing(dir.file("in")), std::vector<std::string>{"a.nbt"});
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"in"});
    }
}

// Both sources lead to notes.nbt, the second through a different spelling with "./". The program
// must see that they are the same file, keep the first archive and leave the second source alone,
// with one job or with four.
TEST(CliTraps, TwoSourcesWithOneArchiveName) {
    // Before: answering Y for notes.md replaced the archive of notes.txt, whose source -d had deleted.
    TempDir dir;
    writeFileBytes(dir.file("notes.txt"), bytesOf("the text notes"));
    writeFileBytes(dir.file("notes.md"), bytesOf("# the markdown notes"));
    for (const char* jobs : {"-j1", "-j4"}) {
        // The three "y" answers are there to be ignored: if a prompt did appear, they would accept
        // it and the first archive would be replaced.
        const CommandResult result = runNimbolt(std::string("e -m48 -d ") + jobs + " notes.txt ./notes.md", dir.path, "yyy");
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output,
                             "nimbolt: ./notes.md: skipped, its archive ./notes.nbt is written by notes.txt in this run\n"))
            << result.output;
        EXPECT_FALSE(contains(result.output, "overwrite?")) << result.output;
        EXPECT_FALSE(fileExists(dir.file("notes.txt")));
        EXPECT_EQ(readFileBytes(dir.file("notes.md")), bytesOf("# the markdown notes")) << "a skipped source stays";

        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(runNimbolt("d ../notes.nbt", dir.file("out")).exitCode, 0);
        EXPECT_EQ(readFileBytes(dir.file("out/notes.txt")), bytesOf("the text notes"));
        // notes.md must not have been added to the archive either, so exactly one file comes out.
        EXPECT_EQ(listing(dir.file("out")), std::vector<std::string>{"notes.txt"});
        // Back to the start for the parallel run.
        writeFileBytes(dir.file("notes.txt"), bytesOf("the text notes"));
        // notes.txt has just been written again because -d removed it. With "out" and the archive
        // gone too, the second round starts like the first; otherwise mkdir would fail and the old
        // archive would prompt.
        ASSERT_EQ(system(("rm -rf '" + dir.file("out") + "' '" + dir.file("notes.nbt") + "'").c_str()), 0);
    }
}

TEST(CliTraps, ADirectoryInTheWayIsAFatalErrorNamingIt) {
    // Before: nothing was restored and the run ended with exit status 0.
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    // The blocked entry stands in the middle. This shows what happens on both sides of it:
    // first.txt is restored and stays, third.txt is never reached.
    writeFileBytes(dir.file("in/a.nbt"), concatenated({storedEntry("first.txt", bytesOf("1")),
                                                       storedEntry("docs", bytesOf("2")),
                                                       storedEntry("third.txt", bytesOf("3"))}));
    ASSERT_EQ(mkdir(dir.file("in/docs").c_str(), 0755), 0);
    // "a" agrees to overwrite everything, yet it must not count as permission to replace a
    // directory.
    const CommandResult result = runNimbolt("d a.nbt", dir.file("in"), "a");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(contains(result.output, "\nError: can`t open file docs: a directory of that name is in the way!\n"))
        << result.output;
    EXPECT_EQ(readFileBytes(dir.file("in/first.txt")), bytesOf("1"));
    EXPECT_EQ(listing(dir.file("in")), (std::vector<std::string>{"a.nbt", "docs", "first.txt"}));
    // The entry must not be put inside the directory of that name either.
    EXPECT_TRUE(listing(dir.file("in/docs")).empty());
}

// Lets the second entry of an archive fail in four ways, each with and without an older big.bin in
// place. The first entry must survive, the failed one must leave no partial file, and an older
// file must keep its contents.
TEST(CliTraps, AFailedRestoreLeavesNoFileBehind) {
    TempDir source;
    const Bytes big = randomBytes(300000, 11);
    writeFileBytes(source.file("big.bin"), big);
    ASSERT_EQ(runNimbolt("e -m48 big.bin", source.path).exitCode, 0);
    const Bytes archive = readFileBytes(source.file("big.nbt"));
    const Bytes good = storedEntry("good.txt", bytesOf("good"));

    // Each archive starts with the intact good.txt, hence "entry 2" in the damage messages. The
    // cut case drops the last 1000 bytes, which belong to big.bin as the final entry. The other
    // two announce 9 for 5 bytes and 2 for 3 bytes, so the stream is once too short and once too
    // long.
    const struct {
        const char* label;
        Bytes archive;
        std::string limit;    // shell command run first
        const char* message;  // the start of the error line
    } cases[] = {
        {"archive cut short", concatenated({good, Bytes(archive.begin(), archive.end() - 1000)}), "",
         "\nError: a.nbt: entry 2 (big.bin): read/write for file big.bin: damaged archive ("},
        {"stored length beyond the archive", concatenated({good, storedEntry("big.bin", bytesOf("short"), 9)}), "",
         "\nError: a.nbt: entry 2 (big.bin): read/write for file big.bin: damaged archive (restored 5 bytes, expected 9)!\n"},
        {"restored length differs from the header",
         concatenated({good, storedEntry("big.bin", bytesOf("abc"), 2)}), "",
         "\nError: a.nbt: entry 2 (big.bin): read/write for file big.bin: damaged archive (a stream is longer than the "
         "entry can be)!\n"},
        {"file-size limit: the disk is full", concatenated({good, archive}), "ulimit -f 64; ",
         "\nError: read/write for file big.bin: File too large!\n"},
    };
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            TempDir dir;
            writeFileBytes(dir.file("a.nbt"), c.archive);
            if (existing)
                writeFileBytes(dir.file("big.bin"), bytesOf("the old file"));
            // The limit is set in the same shell command, so it binds the program but not the
            // test, which has already written the archive. Whether the shell counts 64 blocks as
            // 512 or 1024 bytes, that is far below the 300000 bytes of big.bin. The program must
            // report the failed write itself and not be ended by the signal for exceeding the
            // limit.
            const CommandResult result =
                runCommand(c.limit + "'" + nimboltBinary() + "' d a.nbt", dir.path, existing ? "y" : "");
            EXPECT_EQ(result.exitCode, 255) << c.label << "\n" << result.output;
            EXPECT_TRUE(contains(result.output, c.message)) << c.label << "\n" << result.output;
            EXPECT_EQ(readFileBytes(dir.file("good.txt")), bytesOf("good")) << c.label;
            if (existing) {
                // The old file can survive only if it stays untouched until the new contents are
                // complete, even though "y" has already allowed replacing it.
                EXPECT_EQ(readFileBytes(dir.file("big.bin")), bytesOf("the old file")) << c.label;
                EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"a.nbt", "big.bin", "good.txt"})) << c.label;
            } else {
                EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"a.nbt", "good.txt"})) << c.label;
            }
        }
    }
}

TEST(CliTraps, ReadOnlyTargetDirectory) {
    // Permission bits do not bind root, so the restore would succeed and the expected error would
    // never come.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only directory does not stop root; skipped";
    TempDir dir;
    // The archive lies outside the locked directory. Reading it works, and creating ro.txt is the
    // one step that can be refused.
    writeFileBytes(dir.file("a.nbt"), storedEntry("ro.txt", bytesOf("data")));
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
    const CommandResult result = runNimbolt("d ../a.nbt", dir.file("locked"));
    // The directory is made writable again before the checks, whatever they find.
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(contains(result.output, "\nError: can`t open file ro.txt: Permission denied!\n")) << result.output;
    EXPECT_TRUE(listing(dir.file("locked")).empty());
}

// An archive path must be checked for its type before it is read, since opening or reading a FIFO
// can block for ever. Naming such a path with -f is fatal, while as an input to decode it is
// skipped with status 1.
TEST(CliTraps, ArchivePathsThatAreNotRegularFiles) {
    TempDir dir;
    writeFileBytes(dir.file("f.txt"), bytesOf("data"));
    ASSERT_EQ(mkdir(dir.file("folder.nbt").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.nbt").c_str(), 0644), 0);
    const struct {
        const char* command;
        int exitCode;
        const char* message;
    } cases[] = {
        // Before: -f/dev/stdout into a pipe waited for ever, reading the magic from the pipe.
        {"e -m48 -f/dev/stdout f.txt", 255, "\nError: read/write for file /dev/stdout: not a regular file!\n"},
        {"e -m48 -fpipe.nbt f.txt", 255, "\nError: read/write for file pipe.nbt: not a regular file!\n"},
        {"e -m48 -ffolder.nbt f.txt", 255, "\nError: read/write for file folder.nbt: not a regular file!\n"},
        {"d /dev/null", 1, "nimbolt: /dev/null: not a regular file, skipped\n"},
        {"d pipe.nbt", 1, "nimbolt: pipe.nbt: not a regular file, skipped\n"},
        {"d folder.nbt", 1, "nimbolt: folder.nbt: is a directory, skipped\n"},
    };
    for (const auto& c : cases) {
        // A hang would show as the timeout's status 124.
        const CommandResult result =
            runCommand("(timeout 20 '" + nimboltBinary() + "' " + c.command + " 2>&1 | cat)", dir.path);
        // The second run drops the pipeline to obtain the program's own exit status. With output
        // sent to /dev/null, /dev/stdout is still not a regular file, so the same refusal applies.
        const CommandResult status =
            runCommand("timeout 20 '" + nimboltBinary() + "' " + c.command + " > /dev/null", dir.path);
        EXPECT_EQ(status.exitCode, c.exitCode) << c.command << "\n" << status.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.command << "\n" << result.output;
    }
    // Nothing was created, replaced or removed by any of the commands, and no temporary file
    // remains.
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"f.txt", "folder.nbt", "pipe.nbt"}));
}

// Tests the name check directly, without running the program. The longest accepted name has 511
// bytes, and 512 is one too many. "..." passes because only "." and ".." have a special meaning as
// directory names.
TEST(CliTraps, OneRuleForTheNamesWrittenAndRestored) {
    const struct {
        std::string name;
        bool restorable;
    } cases[] = {
        {"backup-10:30.log", true}, {"a\\b", true}, {"c:", true}, {"x", true}, {"...", true}, {".hidden", true},
        {std::string(511, 'n'), true}, {std::string(512, 'n'), false}, {"", false}, {".", false}, {"..", false},
        {"a/b", false}, {std::string("a\0b", 3), false},
    };
    // The printed name is cut to 20 characters and followed by its length, which keeps the two
    // long cases readable and tells them apart.
    for (const auto& c : cases)
        EXPECT_EQ(isRestorableName(c.name), c.restorable) << c.name.substr(0, 20) << " (" << c.name.size() << ")";
}

TEST(CliTraps, AnArchiveTheUserLetsGoStaysUntilItsReplacementIsComplete) {
    // Before: Y deleted the old archive at once, so a failure in the new entry lost both.
    TempDir dir;
    writeFileBytes(dir.file("s.txt"), bytesOf("source"));
    // A valid entry for the same file but with other contents, so it is clear later whether the
    // old or the new archive is in place.
    const Bytes old = storedEntry("s.txt", bytesOf("older contents"));
    writeFileBytes(dir.file("s.nbt"), old);
    // "y" gives up the old archive, then the unknown trick number makes the new entry fail. The
    // prompt is checked as well, to show that the answer was really asked for before the failure.
    const CommandResult failed = runNimbolt("e -m48 -t9 s.txt", dir.path, "y");
    EXPECT_EQ(failed.exitCode, 255) << failed.output;
    EXPECT_TRUE(contains(failed.output, "s.nbt already exists, overwrite?")) << failed.output;
    EXPECT_EQ(readFileBytes(dir.file("s.nbt")), old);
    // The listing also rules out a half-written replacement left next to the old archive.
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"s.nbt", "s.txt"}));

    const CommandResult replaced = runNimbolt("e -m48 s.txt", dir.path, "y");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(runNimbolt("d ../s.nbt", dir.file("out")).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("out/s.txt")), bytesOf("source"));
}

// With -d, the archive may go only when all its entries have been restored. Declining one is not
// an error, so the status is 0, but it still holds the archive back.
TEST(CliTraps, DeleteAfterDecodingKeepsAnArchiveWithADeclinedEntry) {
    TempDir dir;
    writeFileBytes(dir.file("a.nbt"), concatenated({storedEntry("one.txt", bytesOf("1")), storedEntry("two.txt", bytesOf("2"))}));
    writeFileBytes(dir.file("two.txt"), bytesOf("kept"));
    // Only two.txt exists at this point, so one.txt is restored without a question and the single
    // "n" belongs to two.txt.
    const CommandResult declined = runNimbolt("d -d a.nbt", dir.path, "n");
    EXPECT_EQ(declined.exitCode, 0) << declined.output;
    EXPECT_TRUE(contains(declined.output, "<Q>uit? not overwritten\n")) << declined.output;
    EXPECT_EQ(readFileBytes(dir.file("one.txt")), bytesOf("1"));
    EXPECT_EQ(readFileBytes(dir.file("two.txt")), bytesOf("kept"));
    EXPECT_TRUE(fileExists(dir.file("a.nbt"))) << "an entry was not restored: the archive stays";

    // The first run has created one.txt, so both entries now find a file in the way and two
    // answers are needed.
    const CommandResult accepted = runNimbolt("d -d a.nbt", dir.path, "yy");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
    EXPECT_EQ(readFileBytes(dir.file("two.txt")), bytesOf("2"));
    EXPECT_FALSE(fileExists(dir.file("a.nbt")));
}
