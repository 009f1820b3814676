// The nimbolt program end to end: exit codes, round trips, appending, the overwrite prompt,
// damaged archives and the rollback of unfinished entries.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// A hand-made entry with a stored data stream and trick 0.
Bytes craftedEntry(const std::string& name, const Bytes& data, uint16_t nameWord = 0, uint16_t modelWord = 0x143F,
                   uint32_t fileLength = 0xFFFFFFFF) {
    // Builds a single-entry archive image in memory, so a test can put values in the header that
    // contradict the contents. Each parameter after the data overrides one header field; left at
    // their defaults, the entry is expected to decode normally.
    HandMadeEntry entry;
    entry.name = name;
    entry.dataStreams = storedCodedStream(data);
    // 0xFFFFFFFF is a marker for "take the real size" and so cannot itself be requested as a
    // length. With data "abc", the default writes 3, while passing 4 writes a length that the
    // stream does not deliver.
    entry.fileLength = fileLength == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : fileLength;
    entry.nameWord = nameWord;
    entry.modelWord = modelWord;
    return buildEntry(entry);
}

// Whole seconds are enough here, because the tests compare against a time that was set without a
// fraction.
int64_t modificationTime(const std::string& path) {
    struct stat info;
    stat(path.c_str(), &info);
    return static_cast<int64_t>(info.st_mtime);
}

}  // namespace

// Separates a bare command from one that has switches but no files: "e" alone prints the usage and
// ends with 255, "e -m100" ends quietly with 0. In these tests 1 goes with names that were skipped
// and reported, and 255 with a run that could not go on.
TEST(Cli, UsageAndEmptyFileList) {
    TempDir dir;
    const CommandResult usage = runNimbolt("e", dir.path);
    EXPECT_EQ(usage.exitCode, 255);
    EXPECT_TRUE(contains(usage.output, "v.0.5"));
    EXPECT_TRUE(contains(usage.output, "Usage: NIMBOLT <e|d> [switches] <FileName[s] | Wildcard[s]>\n"));
    EXPECT_TRUE(contains(usage.output, "\t-mN    - use N MB memory - [48,24576], default: 3072\n"));
    EXPECT_TRUE(contains(usage.output, "\t-oN    - set model order to N - [2,128], default: 12\n"));

    // 100 lies inside the range [48,24576] quoted by the usage text, so the missing file name is
    // the only thing unusual about this command.
    const CommandResult nothing = runNimbolt("e -m100", dir.path);
    EXPECT_EQ(nothing.exitCode, 0);
    EXPECT_FALSE(contains(nothing.output, "Usage"));
    // A pattern without matches is reported, and the run says so in its exit status.
    const CommandResult unmatched = runNimbolt("e -m96 no*such?", dir.path);
    EXPECT_EQ(unmatched.exitCode, 1);
    EXPECT_TRUE(contains(unmatched.output, "nimbolt: no*such?: no match\n")) << unmatched.output;
}

// Sends one file through an archive and compares contents, time and write permission. The steps
// build on each other, so the exit codes and the archive's existence are ASSERTs: later checks
// would mean nothing without them.
TEST(Cli, RoundTripKeepsTimeAndReadOnlyAttribute) {
    TempDir dir;
    const Bytes text = bytesOf("The quick brown fox jumps over the lazy dog.\n");
    writeFileBytes(dir.file("fox.txt"), text);
    // The odd second, 07, is deliberate: it makes rounding to two seconds visible. Giving the time
    // in UTC keeps it independent of the time zone of the machine.
    ASSERT_EQ(system(("touch -d '2019-03-04 05:06:07 UTC' '" + dir.file("fox.txt") + "'").c_str()), 0);
    // The mode changes only after the file has been written and its time set. chmod leaves the
    // modification time alone, so the time read on the next line is still the one set by touch.
    chmod(dir.file("fox.txt").c_str(), 0444);
    const int64_t before = modificationTime(dir.file("fox.txt"));

    // -p: without the trailer only the DOS time and attributes travel.
    const CommandResult encoded = runNimbolt("e -m48 -p fox.txt", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "fox.txt: "));
    ASSERT_TRUE(fileExists(dir.file("fox.nbt")));

    // Entries are restored into the working directory, so decoding runs in an empty subdirectory.
    // Beside the source, fox.txt would already exist and the overwrite prompt would come into
    // play.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const CommandResult decoded = runNimbolt("d ../fox.nbt", dir.file("out"));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(readFileBytes(dir.file("out/fox.txt")), text);
    // Seconds are stored in steps of two and rounded down: 05:06:07 comes back as 05:06:06, one
    // second less than before.
    EXPECT_EQ(modificationTime(dir.file("out/fox.txt")), before - 1);  // two-second resolution
    struct stat info;
    stat(dir.file("out/fox.txt").c_str(), &info);
    // The mask 0222 covers the write bits of owner, group and others, and all three must be clear.
    // The read bits are not compared, as only the read-only attribute travels.
    EXPECT_EQ(info.st_mode & 0222, 0u);
}

// Two runs write to the same -f archive. The first creates it from a pattern and a plain name, the
// second appends a.txt again, which gives the decoder two entries of one name to choose from.
TEST(Cli, AppendingEntriesAndWildcards) {
    TempDir dir;
    writeFileBytes(dir.file("b.txt"), bytesOf("bravo"));
    writeFileBytes(dir.file("a.txt"), bytesOf("alpha alpha"));
    writeFileBytes(dir.file("c.dat"), Bytes());
    ASSERT_EQ(mkdir(dir.file("d.txt").c_str(), 0755), 0);  // directories never match; each is reported
    const CommandResult first = runNimbolt("e -m48 -fall.nbt *.txt c.dat", dir.path);
    // The status is 1 although the archive was written: the skipped directory d.txt, which *.txt
    // also matches, is enough to change it. Decoding below shows that the other files went in.
    ASSERT_EQ(first.exitCode, 1) << first.output;
    EXPECT_TRUE(contains(first.output, "nimbolt: d.txt: is a directory, skipped\n")) << first.output;
    // This command names no directory, so the same archive now yields 0.
    const CommandResult again = runNimbolt("e -m48 -fall.nbt a.txt", dir.path);
    ASSERT_EQ(again.exitCode, 0);

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // Four entries: a, b, c, a again; the newest a is restored, the first passed over.
    const CommandResult decoded = runNimbolt("d ../all.nbt", dir.file("out"), "y");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    // Both entries for a.txt hold the same bytes, so the contents cannot tell which one was
    // restored. This message is what shows that the older one was passed over.
    EXPECT_TRUE(contains(decoded.output, "a.txt: | older version, not restored\n")) << decoded.output;
    // The "y" on standard input must stay unused. If both versions of a.txt were restored in turn,
    // the second would find the first in its way and ask.
    EXPECT_FALSE(contains(decoded.output, "overwrite?")) << decoded.output;
    // find returns the first occurrence, so this compares the line of the older a.txt with that of
    // b.txt and shows that entries are handled in archive order.
    EXPECT_LT(decoded.output.find("a.txt: "), decoded.output.find("b.txt: "));
    EXPECT_EQ(readFileBytes(dir.file("out/a.txt")), bytesOf("alpha alpha"));
    EXPECT_EQ(readFileBytes(dir.file("out/b.txt")), bytesOf("bravo"));
    EXPECT_EQ(readFileBytes(dir.file("out/c.dat")), Bytes());
}

// Runs one three-entry archive against a table of key sequences and checks the exit code, the
// number of prompts, the final contents and the absence of leftovers. Decoding without -d leaves
// the archive in place, so all cases share it.
TEST(Cli, OverwritePromptAnswers) {
    TempDir dir;
    // Three entries, x1.txt to x3.txt, each restored over an existing file.
    const char* const names[] = {"x1.txt", "x2.txt", "x3.txt"};
    const char* const contents[] = {"one", "two", "three"};
    // One run per file fixes the entry order as x1, x2, x3. The digits in the table depend on it,
    // since digit i belongs to names[i].
    for (int i = 0; i < 3; ++i) {
        writeFileBytes(dir.file(names[i]), bytesOf(contents[i]));
        ASSERT_EQ(runNimbolt(std::string("e -m48 -fz.nbt ") + names[i], dir.path).exitCode, 0);
    }
    // For example, "na" declines x1.txt at the first prompt, then A at the second restores x2.txt
    // and x3.txt without a third: status 0, two prompts, "011". With "kq" the k is skipped without
    // a new prompt, so Q ends the run after a single one.
    const struct {
        const char* input;
        int exitCode;
        int prompts;
        const char* finally;  // which files were replaced after the run: 1 for each that holds its entry
    } cases[] = {
        // Restored over existing files ("old"), so every entry asks unless A was answered.
        {"y", 255, 2, "100"},      // Y, then the input ends at the second prompt: the run stops
        {"yyy", 0, 3, "111"},
        {"a", 0, 1, "111"},        // All: no more prompts in this run
        {"\r\r\r", 0, 3, "111"},  // Enter means yes
        {"nnn", 0, 3, "000"},      // N skips just that entry: every entry is still asked about
        {"nyn", 0, 3, "010"},
        {"nny", 0, 3, "001"},
        {"na", 0, 2, "011"},       // a later A still applies to the rest
        {"ny", 255, 3, "010"},     // what was restored before a break stays
        {"kq", 255, 1, "000"},     // unknown keys are skipped, Q breaks
        {"\x1b", 255, 1, "000"},   // Esc breaks
        {"", 255, 1, "000"},       // the end of input stops the run too
    };
    for (const auto& c : cases) {
        // Each case gets a new directory, because files replaced by an earlier case would no
        // longer hold "old" and the digits could not be checked.
        TempDir out;
        for (const char* name : names)
            writeFileBytes(out.file(name), bytesOf("old"));
        const CommandResult result = runNimbolt("d '" + dir.file("z.nbt") + "'", out.path, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.input << "\n" << result.output;
        size_t prompts = 0;
        // Stepping one character past the start of a match keeps the next search from finding it
        // again. The inner parentheses matter: the position must be assigned before it is compared
        // with npos.
        for (size_t at = 0; (at = result.output.find("overwrite?", at)) != std::string::npos; ++at)
            ++prompts;
        EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << c.input;
        // A '1' expects the contents from the archive, anything else the word "old". With "nyn",
        // which gives "010", only x2.txt becomes "two".
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(readFileBytes(out.file(names[i])), bytesOf(c.finally[i] == '1' ? contents[i] : "old"))
                << c.input << " " << names[i];
        if (c.exitCode != 0) {
            // A key that breaks is a user break; input that ran out is not.
            const bool inputEnded = std::string(c.input).find_first_of("qQ\x1b") == std::string::npos;
            // Comparing two truth values checks both directions: the message must appear after a
            // breaking key and must be absent when the input merely ended.
            EXPECT_EQ(contains(result.output, "User break!\n"), !inputEnded) << c.input << "\n" << result.output;
            // Reads as "if the input ended, then this hint is shown"; for a user break the
            // condition is already true and nothing is required of the output.
            EXPECT_TRUE(!inputEnded || contains(result.output, " exists: use -y or -n!"))
                << c.input << "\n" << result.output;
        }
        DIR* listing = opendir(out.path.c_str());
        int files = 0;
        // Adds 1 for an ordinary name and also for a hidden one that begins with the eight
        // characters ".nimbolt", so a leftover temporary pushes the count above 3. "." and ".."
        // add 0.
        while (dirent* item = readdir(listing))
            files += item->d_name[0] != '.' || std::strncmp(item->d_name, ".nimbolt", 8) == 0;
        closedir(listing);
        EXPECT_EQ(files, 3) << "only the three files, no temporary left: " << c.input;
    }
}

// Piped input cannot show whether a key works without Enter or whether it is echoed, so this test
// gives the program a terminal.
TEST(Cli, PromptReadsOneKeyFromATerminalWithoutEcho) {
    TempDir dir;
    writeFileBytes(dir.file("k.txt"), bytesOf("new contents"));
    ASSERT_EQ(runNimbolt("e -m48 k.txt", dir.path).exitCode, 0);
    // The source is changed after encoding, so decoding finds a file in the way and has to ask,
    // and the final contents show whether the answer took effect.
    writeFileBytes(dir.file("k.txt"), bytesOf("old"));

    // No Enter: the key alone must do.
    const TerminalRun run = runOnTerminal({"d", "k.nbt"}, dir.path, "y");
    EXPECT_TRUE(run.answered) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The prompt ends in "<Q>uit?", so an echoed key would appear directly behind it as
    // "<Q>uit?y".
    EXPECT_FALSE(contains(run.output, "<Q>uit?y")) << "the key was echoed: " << run.output;
    EXPECT_EQ(readFileBytes(dir.file("k.txt")), bytesOf("new contents"));
}

// Asks about an existing archive before encoding and follows -d through both answers. Declining
// must keep source and archive, accepting must replace the archive and only then drop the source.
TEST(Cli, ExistingArchivePromptWhenEncoding) {
    TempDir dir;
    writeFileBytes(dir.file("s.txt"), bytesOf("source"));
    writeFileBytes(dir.file("s.nbt"), bytesOf("not an archive"));
    const CommandResult declined = runNimbolt("e -m48 -d s.txt", dir.path, "n");
    // Declining is a normal choice and not a skipped-with-warning case, so the status stays 0.
    EXPECT_EQ(declined.exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("s.nbt")), bytesOf("not an archive"));
    EXPECT_TRUE(fileExists(dir.file("s.txt"))) << "a skipped file must not be deleted";

    const CommandResult accepted = runNimbolt("e -m48 -d s.txt", dir.path, "y");
    EXPECT_EQ(accepted.exitCode, 0);
    EXPECT_FALSE(fileExists(dir.file("s.txt"))) << "-d deletes the source after its entry";
    // No answer is supplied: -d has removed s.txt, so nothing stands in the way of the restored
    // file.
    ASSERT_EQ(runNimbolt("d -d s.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("s.txt")), bytesOf("source"));
    EXPECT_FALSE(fileExists(dir.file("s.nbt"))) << "-d deletes the archive after decoding";
}

// An archive named with -f is appended to, so its beginning is checked before anything is written.
// Files with other contents must be refused for encoding and decoding alike, and must not be
// altered.
TEST(Cli, ArchiveNameSwitchChecksTheMagic) {
    TempDir dir;
    writeFileBytes(dir.file("f.txt"), bytesOf("data"));
    const Bytes junk = bytesOf("PK\x03\x04 zip");
    writeFileBytes(dir.file("junk.nbt"), junk);
    // Two bytes only, which covers a file that ends before a complete magic could be read.
    writeFileBytes(dir.file("short.nbt"), Bytes{0xA4, 0x93});
    for (const char* command : {"e -fjunk.nbt f.txt", "d -fjunk.nbt f.txt", "e -fshort.nbt f.txt"}) {
        const CommandResult result = runNimbolt(command, dir.path);
        EXPECT_EQ(result.exitCode, 255) << command;
        EXPECT_TRUE(contains(result.output, "\nError: read/write for file ")) << result.output;
    }
    EXPECT_EQ(readFileBytes(dir.file("junk.nbt")), junk);
    // A refused -f archive must not make the encoder fall back to the name it would derive from
    // f.txt.
    EXPECT_FALSE(fileExists(dir.file("f.nbt")));
}

// Feeds the decoder archives that are each wrong in one place. Every one must end in status 255
// with an error line, and a name with a path must not create a file outside the working directory.
TEST(Cli, DamagedArchivesFailWithOneLine) {
    const Bytes good = craftedEntry("g.txt", bytesOf("good"));
    // The first entry stays intact here and in wrongMagic, so the decoder meets the fault only
    // when it looks for a further entry.
    Bytes strayTail = good;
    strayTail.insert(strayTail.end(), {0xA4, 0x93});
    Bytes wrongMagic = good;
    wrongMagic.insert(wrongMagic.end(), {1, 2, 3, 4});
    // Most cases differ from a normal entry in a single argument. The length case, for instance,
    // stores the three bytes of "abc" under a header that announces 4.
    const struct {
        const char* label;
        Bytes archive;
    } cases[] = {
        {"stray bytes after the last entry", strayTail},
        {"wrong magic before a later entry", wrongMagic},
        {"name length 0", craftedEntry("", bytesOf("x"), 0x9000)},
        {"bad name marker", craftedEntry("n.txt", bytesOf("x"), 0x8005)},
        {"name longer than the header", craftedEntry("n.txt", bytesOf("x"), 0x9020)},
        {"name with a slash", craftedEntry("../escape.txt", bytesOf("x"))},
        {"name is a dot-dot", craftedEntry("..", bytesOf("x"))},
        {"model order beyond 128", craftedEntry("o.txt", bytesOf("x"), 0, 0xFE00)},
        {"length differs from the header", craftedEntry("l.txt", bytesOf("abc"), 0, 0x143F, 4)},
        {"unknown trick number", [] {
             // The index used below, 4 + 5 + 16 + 5 = 30, fits only a name of five characters such
             // as "t.txt". A longer or shorter name would move the trick byte, and the change
             // would hit another field.
             Bytes e = craftedEntry("t.txt", bytesOf("x"));
             e[4 + 5 + 16 + 5] = 9;  // the trick byte after the name
             return e;
         }()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Decoding runs one level down, so "../escape.txt" would land in the temporary directory
        // itself, which is where the check after the run looks for it.
        ASSERT_EQ(mkdir(dir.file("inner").c_str(), 0755), 0);
        writeFileBytes(dir.file("inner/a.nbt"), c.archive);
        const CommandResult result = runNimbolt("d a.nbt", dir.file("inner"));
        EXPECT_EQ(result.exitCode, 255) << c.label << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, "\nError: ")) << c.label;
        EXPECT_FALSE(fileExists(dir.file("escape.txt"))) << c.label;
    }
    TempDir dir;
    const CommandResult missing = runNimbolt("d none.nbt", dir.path);
    EXPECT_EQ(missing.exitCode, 1) << "a name without a file is skipped and reported";
    EXPECT_TRUE(contains(missing.output, "nimbolt: none.nbt: no such file\n")) << missing.output;
}

// An archive is simply its entries one after the other, so two images joined end to end must
// decode as one. The second has no data, which checks that an empty entry still creates its file.
TEST(Cli, CraftedStoredEntriesRestore) {
    TempDir dir;
    Bytes archive = craftedEntry("one.txt", bytesOf("first"));
    const Bytes second = craftedEntry("two.txt", Bytes());
    archive.insert(archive.end(), second.begin(), second.end());
    writeFileBytes(dir.file("c.nbt"), archive);
    const CommandResult result = runNimbolt("d c.nbt", dir.path);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readFileBytes(dir.file("one.txt")), bytesOf("first"));
    EXPECT_EQ(readFileBytes(dir.file("two.txt")), Bytes());
}

// Uses unknown trick numbers to make an entry fail, once for an existing archive and once for a
// new one. The former must keep its exact bytes, the latter must not remain.
TEST(Cli, FailedEntryLeavesTheArchiveAsItWas) {
    TempDir dir;
    writeFileBytes(dir.file("p.txt"), bytesOf("payload payload"));
    ASSERT_EQ(runNimbolt("e -m48 -fkeep.nbt p.txt", dir.path).exitCode, 0);
    const Bytes before = readFileBytes(dir.file("keep.nbt"));
    for (const char* trick : {"-t12", "-t6", "-t9"}) {
        const CommandResult appended = runNimbolt(std::string("e -m48 -fkeep.nbt ") + trick + " p.txt", dir.path);
        EXPECT_EQ(appended.exitCode, 255);
        // trick + 2 skips the "-t", so "-t12" is expected to be reported as "unknown trick 12".
        EXPECT_TRUE(contains(appended.output, std::string("\nError: unknown trick ") + (trick + 2) + " (valid: 0, "))
            << appended.output;
        EXPECT_EQ(readFileBytes(dir.file("keep.nbt")), before) << trick;
    }
    // Without -f the archive is the new p.nbt, so undoing the entry means removing the whole file
    // and not shortening it.
    const CommandResult fresh = runNimbolt("e -m48 -d -t12 p.txt", dir.path);
    EXPECT_EQ(fresh.exitCode, 255);
    EXPECT_FALSE(fileExists(dir.file("p.nbt"))) << "a new archive with a broken entry is removed";
    EXPECT_TRUE(fileExists(dir.file("p.txt"))) << "-d never deletes after a failure";

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    EXPECT_EQ(runNimbolt("d ../keep.nbt", dir.file("out")).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("out/p.txt")), bytesOf("payload payload"));
}

// The name has no extension to replace, so the archive becomes e.nbt. It also equals the command
// letter, and only the first "e" may be taken as the command. The data is empty while a trick is
// requested.
TEST(Cli, EmptyFileAndOneCharacterName) {
    TempDir dir;
    writeFileBytes(dir.file("e"), Bytes());
    ASSERT_EQ(runNimbolt("e -m48 -t5 e", dir.path).exitCode, 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(runNimbolt("d ../e.nbt", dir.file("out")).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("out/e")), Bytes());
}

TEST(Cli, AFileIsNeverItsOwnArchive) {
    TempDir dir;
    // "old.nbt" would be named "old.nbt" again: it must neither be deleted at
    // the prompt nor lost to -d.
    writeFileBytes(dir.file("keep.txt"), bytesOf("keep me"));
    ASSERT_EQ(runNimbolt("e -m48 -fold.nbt keep.txt", dir.path).exitCode, 0);
    const Bytes archive = readFileBytes(dir.file("old.nbt"));
    // Input "y" would accept an overwrite prompt and -d would delete the source, so both routes to
    // losing old.nbt are open unless the program notices that source and archive are one file.
    const CommandResult own = runNimbolt("e -m48 -d old.nbt", dir.path, "y");
    EXPECT_EQ(own.exitCode, 1) << own.output;
    EXPECT_TRUE(contains(own.output, "nimbolt: old.nbt: skipped, it is the archive itself\n")) << own.output;
    EXPECT_EQ(readFileBytes(dir.file("old.nbt")), archive);

    // A pattern that matches the -f archive itself: every other file goes in,
    // the archive is not appended to itself and -d does not delete it.
    writeFileBytes(dir.file("more.txt"), bytesOf("more"));
    // The pattern matches keep.txt, more.txt and old.nbt. The directory "out" is made only
    // afterwards, as it would match too and be reported as skipped.
    const CommandResult all = runNimbolt("e -m48 -d -fold.nbt *", dir.path);
    EXPECT_EQ(all.exitCode, 1) << all.output;
    EXPECT_TRUE(contains(all.output, "nimbolt: old.nbt: skipped, it is the archive itself\n")) << all.output;
    EXPECT_TRUE(fileExists(dir.file("old.nbt")));
    EXPECT_FALSE(fileExists(dir.file("keep.txt")));
    EXPECT_FALSE(fileExists(dir.file("more.txt")));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // keep.txt has been stored twice by now, by the first and by the last encoding run. The "a"
    // would answer any prompt.
    const CommandResult restored = runNimbolt("d ../old.nbt", dir.file("out"), "a");
    EXPECT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(readFileBytes(dir.file("out/keep.txt")), bytesOf("keep me"));
    EXPECT_EQ(readFileBytes(dir.file("out/more.txt")), bytesOf("more"));
}

// Kills a run in the middle of appending and compares the archive byte for byte. Both signals use
// the same archive, so the second round also relies on the first having left it intact.
TEST(Cli, InterruptedEntryIsUndone) {
    TempDir dir;
    writeFileBytes(dir.file("small.txt"), bytesOf("small"));
    ASSERT_EQ(runNimbolt("e -m48 -fa.nbt small.txt", dir.path).exitCode, 0);
    const Bytes before = readFileBytes(dir.file("a.nbt"));
    writeFileBytes(dir.file("big.bin"), randomBytes(16 << 20, 7));

    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child starts the program directly, without a shell between, so that the signal sent
        // to its process id reaches nimbolt itself.
        if (child == 0) {
            if (chdir(dir.path.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
                _exit(100);
            // The list of arguments is variadic, so its end must be passed as a real char pointer;
            // execl returns only on failure. The codes 100 and 101 are ordinary exits, which the
            // WIFSIGNALED check below turns into a test failure.
            execl(nimboltBinary().c_str(), "nimbolt", "e", "-m48", "-fa.nbt", "big.bin", static_cast<char*>(nullptr));
            _exit(101);
        }
        // Interrupt while the entry is being coded (16 MB of random bytes take
        // seconds), or as soon as it starts to reach the archive: either way the
        // archive must be left as it was.
        struct stat info;
        // At most 600 pauses of 500 microseconds, about 0.3 seconds in all, unless the archive
        // grows beyond its old size first.
        for (int i = 0; i < 600; ++i) {
            if (stat(dir.file("a.nbt").c_str(), &info) == 0 && static_cast<size_t>(info.st_size) > before.size())
                break;
            usleep(500);
        }
        kill(child, signalNumber);
        int status = 0;
        // Waiting also orders the steps: the archive may be read only after the child has ended
        // and finished undoing its entry.
        waitpid(child, &status, 0);
        // The process must end by the signal itself. Cleaning up and then leaving through a normal
        // exit would not satisfy this check.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run finished before it could be interrupted";
        EXPECT_EQ(readFileBytes(dir.file("a.nbt")), before) << signalNumber;
    }
}

// The name carries a bell and an escape sequence that clears the screen. Messages must show a
// harmless form, while the archive and the restored file keep the real bytes.
TEST(Cli, ControlBytesInANameAreNotSentToTheTerminal) {
    TempDir dir;
    const std::string name = "bell\a\x1b[2Jname";
    writeFileBytes(dir.file(name), bytesOf("contents"));
    // The pattern finds the file by its plain beginning, which keeps the control bytes out of the
    // command line.
    const CommandResult encoded = runNimbolt("e -m48 -fc.nbt 'bell'*", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_FALSE(contains(encoded.output, "\x1b[2J"));
    EXPECT_TRUE(contains(encoded.output, "bell??[2Jname: "));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const CommandResult decoded = runNimbolt("d ../c.nbt", dir.file("out"));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_FALSE(contains(decoded.output, "\x1b[2J"));
    EXPECT_EQ(readFileBytes(dir.file("out/" + name)), bytesOf("contents")) << "the name itself is kept";
}
