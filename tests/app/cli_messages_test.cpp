// What the nimbolt program tells its user: a line for everything skipped, fatal
// errors with their cause on standard error, warnings for values it changed,
// help and version, exit statuses, sizes on the entry lines, progress marks as
// they happen and the live indicator on a terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {


// Random text in a 64-letter alphabet: the model cannot shorten it much and
// the match pre-pass finds nothing, so coding it takes a while per byte.
Bytes randomText(size_t n, uint32_t seed) {
    // The 64 letters are followed by the string's terminating zero. The mask 63 keeps the index
    // within 0 to 63, so the terminator at index 64 is never picked.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes data = randomBytes(n, seed);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(letters[byte & 63]);
    return data;
}

// What a terminal shows for `raw`: backspaces move left, ESC [ K clears to
// the end of the line, CR returns to its start.
std::vector<std::string> renderedLines(const std::string& raw) {
    // Invariant of the loop below: the cursor never exceeds the length of the line, since it moves
    // right only after a character was overwritten or added at its place. That is what makes
    // erasing from the cursor and writing at it valid.
    std::vector<std::string> lines;
    std::string line;
    size_t cursor = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // This comparison comes before the single characters, so an escape sequence is taken as a
        // whole. Adding 2 here and 1 in the loop header steps over its three bytes. An escape byte
        // that starts any other sequence falls through to the last branch and stays visible in the
        // result.
        if (raw.compare(i, 3, "\x1b[K") == 0) {
            line.erase(cursor);
            i += 2;
        } else if (c == '\b') {
            // A backspace moves the cursor without removing anything: "12%" followed by three
            // backspaces and "ab" still shows "ab%", and it takes a clear to the end of the line
            // to leave "ab". At column 0 it has no effect.
            cursor = cursor > 0 ? cursor - 1 : 0;
        } else if (c == '\r') {
            cursor = 0;
        } else if (c == '\n') {
            // The line is stored in full wherever the cursor stands, so the CR LF pair that a
            // terminal usually makes of a newline does not lose its text. Empty lines are kept
            // here too.
            lines.push_back(line);
            line.clear();
            cursor = 0;
        } else {
            // Overwrites what stands under the cursor, as a terminal does, and lengthens the line
            // only at its end.
            if (cursor < line.size())
                line[cursor] = c;
            else
                line.push_back(c);
            ++cursor;
        }
    }
    // Text after the last newline counts as a line of its own, but output that ends with a newline
    // does not gain an empty one.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(CliMessages, EachProblemIsNamed) {
    // Two of the set-up functions capture this entry by reference and damage a copy of it, so the
    // other cases are not affected.
    const Bytes entry = storedEntry("s.txt", bytesOf("stored"));
    // Each case prepares its own folder with setUp, runs the command in it, and looks for the
    // message anywhere in the output. A command that contains the word NIMBOLT is a whole shell
    // line, with the path of the program put in place of that word; any other is just the
    // program's arguments.
    const struct {
        const char* label;
        std::function<void(const TempDir&)> setUp;
        const char* command;
        int exitCode;
        std::string message;
    } cases[] = {
        {"missing file", [](const TempDir&) {}, "e -m48 notes.txt", 1, "nimbolt: notes.txt: no such file\n"},
        {"directory", [](const TempDir& d) { mkdir(d.file("docs").c_str(), 0755); }, "e -m48 docs", 1,
         "nimbolt: docs: is a directory, skipped\n"},
        {"pattern without matches", [](const TempDir&) {}, "d '*.nbt'", 1, "nimbolt: *.nbt: no match\n"},
        {"not an archive", [](const TempDir& d) { writeFileBytes(d.file("x.nbt"), bytesOf("PK\3\4 a zip")); },
         "d x.nbt", 255, "\nError: read/write for file x.nbt: not a NIMBOLT archive!\n"},
        {"-f names no archive", [](const TempDir& d) { writeFileBytes(d.file("x.nbt"), bytesOf("text")); },
         "e -m48 -fx.nbt x.nbt", 255, "\nError: read/write for file x.nbt: not a NIMBOLT archive!\n"},
        {"stray bytes after an entry",
         [&](const TempDir& d) {
             // One extra byte after a complete entry: the message expected below counts it as the
             // start of entry 2, while the truncated case that follows blames entry 1 by its name.
             Bytes archive = entry;
             archive.push_back(0xA4);
             writeFileBytes(d.file("t.nbt"), archive);
         },
         "d t.nbt", 255, "\nError: t.nbt: entry 2: read/write for file t.nbt: damaged archive (stray bytes after the last entry)!\n"},
        {"truncated entry",
         [&](const TempDir& d) { writeFileBytes(d.file("t.nbt"), Bytes(entry.begin(), entry.end() - 2)); }, "d t.nbt",
         255, "\nError: t.nbt: entry 1 (s.txt): read/write for file s.txt: damaged archive (restored 4 bytes, expected 6)!\n"},
        {"unknown trick", [](const TempDir& d) { writeFileBytes(d.file("f.txt"), bytesOf("data")); },
         "e -m48 -t6 f.txt", 255, "\nError: unknown trick 6 (valid: 0, 1, 2, 3, 4, 5)!\n"},
        {"source cannot be read",
         [](const TempDir& d) {
             // Mode 0 takes the read permission even from the owner, but does not stop the
             // superuser, so the expected status and message of this case depend on who runs the
             // test.
             writeFileBytes(d.file("f.txt"), bytesOf("data"));
             chmod(d.file("f.txt").c_str(), 0);
         },
         "e -m48 f.txt", geteuid() == 0 ? 0 : 1,  // the superuser reads it anyway
         geteuid() == 0 ? "" : "nimbolt: f.txt: can`t open file f.txt: Permission denied, skipped\n"},
        {"control bytes in a name", [](const TempDir& d) { writeFileBytes(d.file("x\x1b[2J.nbt"), bytesOf("junk")); },
         "d x*", 255, "\nError: read/write for file x?[2J.nbt: not a NIMBOLT archive!\n"},
        {"control bytes in a missing name", [](const TempDir&) {}, "e 'x\x1b[2J'", 1, "nimbolt: x?[2J: no such file\n"},
        {"a file too large for one entry is stored as pieces",
         [](const TempDir& d) {
             // Sparse: no disk space is used.
             const int descriptor = open(d.file("huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
             // 0x7FF00001 is 2,146,435,073, the size that the expected line shows. ftruncate sets
             // the length without writing data.
             ASSERT_EQ(ftruncate(descriptor, 0x7FF00001), 0);
             close(descriptor);
         },
         "e -m48 -o2 huge.bin", 0, "huge.bin: 2,146,435,073 -> "},
        {"the disk is full while appending",
         [](const TempDir& d) { writeFileBytes(d.file("big.bin"), randomBytes(200000, 3)); },
         "ulimit -f 16; exec NIMBOLT e -m48 big.bin", 255, "\nError: read/write for file big.nbt: File too large!\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.setUp(dir);
        // A copy, because the replacement below changes the string.
        std::string command = c.command;
        const size_t placeholder = command.find("NIMBOLT");
        // The 7 is the length of the word NIMBOLT. The parentheses keep the file size limit inside
        // a subshell, and exec runs the program in it with that limit. 16 blocks are far less than
        // the 200,000 random bytes need, so writing fails midway. Going over the limit also raises
        // SIGXFSZ, which ends a process by default, so the expected message needs a program that
        // outlives the signal.
        const CommandResult result = placeholder == std::string::npos
                                         ? runNimbolt(command, dir.path)
                                         : runCommand("(" + command.replace(placeholder, 7, shellQuoted(nimboltBinary())) + ")", dir.path);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.label << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.label << "\n" << result.output;
        // Names from the command line or the folder may hold escape sequences that would act on
        // the user's terminal. The two cases with such names expect a question mark in place of
        // the escape byte.
        EXPECT_FALSE(contains(result.output, "\x1b")) << c.label;
        // This bears on the case with the full disk, whose source is big.bin: the archive begun
        // for it must be gone after the error.
        EXPECT_FALSE(fileExists(dir.file("big.nbt"))) << c.label << ": an archive of a failed entry is removed";
    }
}

// Before, one source that could not be read ended the whole run with 255:
// now it is skipped with its message, the others are coded (and deleted with
// -d), and the run ends with 1, in the serial, parallel and piece paths alike.
TEST(CliMessages, AnUnreadableSourceIsSkippedAndTheRunGoesOn) {
    // The superuser reads every file: the run drops the capabilities that let it.
    std::string prefix;
    if (geteuid() == 0) {
        // A trial run with the command "true" shows whether setpriv exists and may drop the
        // capabilities; if not, the test is skipped instead of failing. They are dropped from the
        // bounding set because a program started by root would otherwise get them back on exec.
        if (runCommand("setpriv --bounding-set -dac_override,-dac_read_search true", "/").exitCode != 0)
            GTEST_SKIP() << "running as root without setpriv: a file cannot be made unreadable";
        // Ends with a space because the path of the program is joined directly to it. For ordinary
        // users the prefix stays empty and the command is unchanged.
        prefix = "setpriv --bounding-set -dac_override,-dac_read_search ";
    }
    // Without -f each source gets an archive of its own, so that case tests a.nbt and c.nbt, and
    // no b.nbt may appear. The others put all the entries into all.nbt.
    const struct {
        const char* switches;
        const char* archives;  // what t must find in the archives written
    } cases[] = {
        {"-j1 -fall.nbt", "all.nbt"},
        {"-j4 -fall.nbt", "all.nbt"},
        {"-j4", "a.nbt c.nbt"},
        {"-s1 -fall.nbt", "all.nbt"},
        {"-d -fall.nbt", "all.nbt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        TempDir dir;
        writeFileBytes(dir.file("a.txt"), bytesOf("alpha"));
        writeFileBytes(dir.file("b.txt"), bytesOf("bravo"));
        writeFileBytes(dir.file("c.txt"), bytesOf("charlie"));
        // b.txt stands between two readable files, so the run must get past the failure to reach
        // c.txt, and a.txt shows that earlier work is kept.
        ASSERT_EQ(chmod(dir.file("b.txt").c_str(), 0), 0);
        const CommandResult result = runCommand(
            "(" + prefix + shellQuoted(nimboltBinary()) + " e -m48 " + c.switches + " a.txt b.txt c.txt)", dir.path);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "nimbolt: b.txt: can`t open file b.txt: Permission denied, skipped\n"))
            << result.output;
        // Skipping must not print the word that opens a fatal error: the run reports the file and
        // ends with 1, not 255.
        EXPECT_FALSE(contains(result.output, "Error")) << result.output;
        EXPECT_FALSE(fileExists(dir.file("b.nbt")));
        EXPECT_TRUE(fileExists(dir.file("b.txt"))) << "an unread source is never deleted";
        // Among the switches above, "-d" occurs only in the case that deletes its sources. There
        // a.txt must be gone after coding; in the others it must remain.
        const bool deleted = std::string(c.switches).find("-d") != std::string::npos;
        EXPECT_EQ(fileExists(dir.file("a.txt")), !deleted);
        const CommandResult tested = runNimbolt(std::string("t ") + c.archives, dir.path);
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        // Both lines are matched as one string, so the entries have to come in the order of the
        // arguments, with nothing between them, also when four workers coded them.
        EXPECT_TRUE(contains(tested.output, "a.txt: OK\nc.txt: OK\n")) << tested.output;
        EXPECT_FALSE(contains(tested.output, "b.txt")) << tested.output;
    }
}

// Runs the same failing command twice, each time discarding one of the two streams, to see what
// went to the other. One argument is a bad archive and the other a missing name, so both a fatal
// error and a skipped argument are covered.
TEST(CliMessages, ErrorsGoToStandardErrorAndTheBannerToStandardOutput) {
    TempDir dir;
    writeFileBytes(dir.file("x.nbt"), bytesOf("junk"));
    const std::string binary = shellQuoted(nimboltBinary());
    // The redirection stands inside the parentheses so that it applies to the program itself,
    // whatever is done with the output of the subshell.
    const CommandResult stdoutOnly = runCommand("(" + binary + " d x.nbt missing.nbt 2>/dev/null)", dir.path);
    const CommandResult stderrOnly = runCommand("(" + binary + " d x.nbt missing.nbt >/dev/null)", dir.path);
    EXPECT_EQ(stdoutOnly.exitCode, 255);
    EXPECT_TRUE(contains(stdoutOnly.output, "v.0.5")) << stdoutOnly.output;
    EXPECT_FALSE(contains(stdoutOnly.output, "Error")) << stdoutOnly.output;
    EXPECT_FALSE(contains(stdoutOnly.output, "missing.nbt")) << stdoutOnly.output;
    // Compared as a whole, so nothing else may reach standard error. The missing name is the
    // second argument but its message comes first: it is reported before the error about x.nbt
    // ends the run.
    EXPECT_EQ(stderrOnly.output, "nimbolt: missing.nbt: no such file\n\nError: read/write for file x.nbt: not a NIMBOLT archive!\n");
}

// Values outside the range of a switch, or with text after the number, are changed and reported,
// and the run still succeeds. For example, -o200 becomes 128, -m10 becomes 48 and -m100 becomes
// 96, while -o16 and -m96 are taken as given and cause no message.
TEST(CliMessages, ClampedValuesAreReported) {
    const struct {
        const char* switches;
        const char* warning;  // "" for none
    } cases[] = {
        {"-o12x", "nimbolt: -o12x: order set to 12\n"},
        {"-o200", "nimbolt: -o200: order set to 128\n"},
        {"-o", "nimbolt: -o: order set to 2\n"},
        {"-o16", ""},
        {"-m10", "nimbolt: -m10: memory set to 48 MB\n"},
        {"-m100", "nimbolt: -m100: memory set to 96 MB\n"},
        {"-m47", "nimbolt: -m47: memory set to 48 MB\n"},
        {"-m96", ""},
        {"-t2x", "nimbolt: -t2x: trick text read as 2(31)\n"},
        {"-t2(99)", "nimbolt: -t2(99): trick text read as 2(31)\n"},
        {"-t4(7)", "nimbolt: -t4(7): trick text read as 4(1)\n"},
        {"-t5(1)", "nimbolt: -t5(1): trick text read as 5\n"},
        {"-t", "nimbolt: -t: trick text read as 0\n"},
        {"-t2(12)", ""},
        {"-t2", ""},
        {"-t4(1)", ""},
        {"-t1(7)", ""},
        {"-j0", "nimbolt: -j0: workers set to one per processor\n"},
        {"-j999", "nimbolt: -j999: workers set to 256\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("f.txt"), bytesOf("some text for the trick to read"));
        // The other cases get -m48 added; a case that tests -m itself must not, or two memory
        // switches would meet in one command.
        const std::string memory = std::string(c.switches).compare(0, 2, "-m") == 0 ? "" : "-m48 ";
        // The quotes keep the shell from reading the parentheses in values such as -t2(99).
        const CommandResult result = runNimbolt("e " + memory + "'" + c.switches + "' f.txt", dir.path);
        EXPECT_EQ(result.exitCode, 0) << c.switches << "\n" << result.output;
        // An empty warning means that no message at all may start with "nimbolt: ", not merely
        // that one particular text is absent.
        if (*c.warning != '\0')
            EXPECT_TRUE(contains(result.output, c.warning)) << c.switches << "\n" << result.output;
        else
            EXPECT_FALSE(contains(result.output, "nimbolt: ")) << c.switches << "\n" << result.output;
        EXPECT_TRUE(fileExists(dir.file("f.nbt"))) << c.switches << ": the value is still read as before";
    }
}

// A number switch whose value has no number in it, and "-f NAME.nbt" with a
// space, stop the run before anything is written, naming what was wrong.
TEST(CliMessages, SlipsInSwitchValuesStopBeforeWriting) {
    // In contrast to the clamped values above, nothing here can be read as a number, so there is
    // no nearest value to fall back on and the run ends with 255.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"e -ofoo f.txt", "Error: -ofoo: not a number!"},
        {"e -m=96 f.txt", "Error: -m=96: not a number!"},
        {"e -jall f.txt", "Error: -jall: not a number!"},
        {"e -sbig f.txt", "Error: -sbig: not a number!"},
        {"e -afast f.txt", "Error: -afast: not a number!"},
        {"e '-a(x)' f.txt", "Error: -a(x): not a number!"},
        {"e -f out.nbt f.txt", "Error: out.nbt does not exist: did you mean -fout.nbt?!"},
        {"d -f out.nbt", "Error: out.nbt does not exist: did you mean -fout.nbt?!"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("f.txt"), bytesOf("some text"));
        const CommandResult result = runNimbolt(c.arguments, dir.path);
        EXPECT_EQ(result.exitCode, 255) << c.arguments << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << c.arguments << "\n" << result.output;
        // The source must be the one file listed: this catches an archive under any visible name,
        // not just out.nbt.
        const CommandResult listing = runCommand("ls", dir.path);
        EXPECT_EQ(listing.output, "f.txt\n") << c.arguments << ": nothing is written";
    }
    // With the archive there, "-f a.nbt" is a file argument as before: only a
    // missing .nbt name is taken for the slip.
    TempDir dir;
    writeFileBytes(dir.file("f.txt"), bytesOf("some text"));
    // Creates the archive first, so that the next command, with a space after -f, names a file
    // that exists.
    ASSERT_EQ(runNimbolt("e -fa.nbt f.txt", dir.path).exitCode, 0);
    const CommandResult appended = runNimbolt("e -f a.nbt", dir.path);
    EXPECT_EQ(appended.exitCode, 0) << appended.output;
}

TEST(CliMessages, HelpAndVersion) {
    TempDir dir;
    for (const char* request : {"--help", "-h"}) {
        const CommandResult help = runNimbolt(request, dir.path);
        EXPECT_EQ(help.exitCode, 0) << request;
        EXPECT_TRUE(contains(help.output, "Usage: NIMBOLT <e|d> [switches] <FileName[s] | Wildcard[s]>\n"));
        EXPECT_TRUE(contains(help.output, "\t-tN    - set trick number\n"));
        // The tabs and spaces are part of the expected text, so the alignment of the columns in
        // the trick table is checked as well.
        for (const char* trick : {"\t0      - none", "\t1(L)   - ", "\t2(F)   - ", "\t3      - ", "\t4(M)   - ", "\t5      - "})
            EXPECT_TRUE(contains(help.output, trick)) << trick;
        EXPECT_TRUE(contains(help.output, "Exit status: 0 ")) << help.output;
    }
    const CommandResult version = runNimbolt("--version", dir.path);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(contains(version.output, "nimbolt 0.5\n")) << version.output;
    // A word that is no command is answered with the usage screen too, but with status 255, where
    // a request for help ends with 0.
    const CommandResult unknown = runNimbolt("x", dir.path);
    EXPECT_EQ(unknown.exitCode, 255);
    EXPECT_TRUE(contains(unknown.output, "Usage: NIMBOLT")) << unknown.output;
    // A lone unknown switch was only answered with the usage screen: now it is named too.
    for (const char* lone : {"--verbose", "-q"}) {
        // The two streams are captured apart: the usage screen belongs on standard output, while
        // standard error must hold the one error line and nothing else.
        const SeparateOutput named = runNimboltApart(lone, dir.path);
        EXPECT_EQ(named.exitCode, 255) << lone;
        EXPECT_TRUE(contains(named.output, "Usage: NIMBOLT")) << named.output;
        EXPECT_EQ(named.error, std::string("\nError: unknown switch '") + lone + "'!\n") << lone;
    }
}

// Before, every switch was listed under "Switches (for encoding only):",
// -j, -y, -C and the rest too. That line and the six after it stay as they
// are; the switches after them are grouped by the commands they apply to.
TEST(CliMessages, UsageSaysForEncodingOnlyOfTheSwitchesThatAre) {
    TempDir dir;
    // The command e without any file prints the usage screen. The positions of the headings in it
    // then mark where each group of switches begins and ends.
    const std::string usage = runNimbolt("e", dir.path).output;
    const size_t encodingOnly = usage.find("Switches (for encoding only):\n");
    const size_t every = usage.find("Switches for every command:\n");
    const size_t encodeAndDecode = usage.find("Switches for e and d:\n");
    const size_t reading = usage.find("Switches for d, t and l:\n");
    // These have to be fatal: npos is the largest value of its type, so with a missing heading the
    // test "before the next heading" below would hold for every line.
    ASSERT_NE(encodingOnly, std::string::npos) << usage;
    ASSERT_NE(every, std::string::npos) << usage;
    ASSERT_NE(encodeAndDecode, std::string::npos) << usage;
    ASSERT_NE(reading, std::string::npos) << usage;
    // A line belongs to a group if its position lies between the two headings. The last group has
    // no heading after it, so npos stands for its end and any position is below it.
    const struct {
        const char* line;
        size_t group;  // the heading the line must come after, before the next
        size_t next;
    } cases[] = {
        {"\t-tN    - set trick number\n", encodingOnly, every},
        {"\t-a     - ", encodingOnly, every},
        {"\t-r     - ", encodingOnly, every},
        {"\t-p     - ", encodingOnly, every},
        {"\t-sN    - ", encodingOnly, every},
        {"\t-f-    - ", encodingOnly, every},
        {"\t-jN    - ", every, encodeAndDecode},
        {"\t-y, -n - ", encodeAndDecode, reading},
        {"\t-CDIR  - ", reading, std::string::npos},
        {"\t-c     - ", reading, std::string::npos},
        {"\t-w     - ", reading, std::string::npos},
        {"\t-k     - ", reading, std::string::npos},
    };
    for (const auto& c : cases) {
        // Finds the first occurrence, so a switch that is also listed under an earlier heading
        // fails the lower bound.
        const size_t at = usage.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line << "\n" << usage;
        EXPECT_GT(at, c.group) << c.line;
        EXPECT_LT(at, c.next) << c.line;
    }
}

TEST(CliMessages, ExitStatuses) {
    // The same text -t9 gives two results: before the file names it is a switch with an unknown
    // trick and ends the run with 255; after a.txt it is the name of a file that does not exist,
    // which is skipped with status 1.
    const struct {
        const char* label;
        const char* command;
        int exitCode;
    } cases[] = {
        {"every argument did its work", "e -m48 a.txt b.txt", 0},
        {"one of them names nothing", "e -m48 a.txt gone.txt b.txt", 1},
        {"a folder among them", "e -m48 a.txt sub b.txt", 1},
        {"a switch after a file name is a file name", "e -m48 a.txt -t9", 1},
        {"a fatal error", "e -m48 -t9 a.txt", 255},
        {"decoding: all restored", "d -j1 x.nbt", 0},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no archive or restored file of one command can
        // influence the next.
        TempDir dir;
        writeFileBytes(dir.file("a.txt"), bytesOf("alpha"));
        writeFileBytes(dir.file("b.txt"), bytesOf("bravo"));
        writeFileBytes(dir.file("x.nbt"), storedEntry("out.txt", bytesOf("x")));
        mkdir(dir.file("sub").c_str(), 0755);
        const CommandResult result = runNimbolt(c.command, dir.path);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.label << "\n" << result.output;
    }
    // The files that could be coded were, whatever was skipped.
    TempDir dir;
    // The missing name comes first here, so a run that stopped at it would never write a.nbt.
    writeFileBytes(dir.file("a.txt"), bytesOf("alpha"));
    EXPECT_EQ(runNimbolt("e -m48 gone.txt a.txt", dir.path).exitCode, 1);
    EXPECT_TRUE(fileExists(dir.file("a.nbt")));
}

TEST(CliMessages, EntryLinesEndWithTheSizesAndRunsWithASummary) {
    TempDir dir;
    writeFileBytes(dir.file("a.txt"), bytesOf("alpha alpha alpha alpha"));
    writeFileBytes(dir.file("e"), Bytes());
    const CommandResult encoded = runNimbolt("e -m48 -fall.nbt a.txt e", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    // Sizes of the entries, read back from the archive: the first entry ends where the second begins.
    const Bytes archive = readFileBytes(dir.file("all.nbt"));
    // Coding a.txt alone gives the size of its entry, since an archive is its entries one after
    // the other. What all.nbt has beyond that size belongs to the empty file e.
    ASSERT_EQ(runNimbolt("e -m48 -fone.nbt a.txt", dir.path).exitCode, 0);
    const size_t first = readFileBytes(dir.file("one.nbt")).size();
    const size_t second = archive.size() - first;
    char bitsPerByte[16];
    // The 23 is the length of the text: four words of 5 letters and 3 spaces. The factor 8.0 turns
    // bytes into bits and makes the division a floating-point one; an entry of 46 bytes would give
    // 16.00.
    std::snprintf(bitsPerByte, sizeof bitsPerByte, "%.2f", 8.0 * first / 23);
    EXPECT_TRUE(contains(encoded.output, "\na.txt: || 23 -> " + std::to_string(first) + " (" + bitsPerByte + " bpb)\n"))
        << encoded.output;
    // The newline follows the size directly: an entry of an empty file shows no bits per byte,
    // which would be a division by zero. There are no marks between the bars for files this small.
    EXPECT_TRUE(contains(encoded.output, "\ne: || 0 -> " + std::to_string(second) + "\n")) << encoded.output;
    // The total equals the size of the whole archive. The match stops at the opening parenthesis,
    // so the text inside it is not checked.
    EXPECT_TRUE(contains(encoded.output, "\n2 files: 23 -> " + std::to_string(archive.size()) + " (")) << encoded.output;

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // Decoding in a folder of its own keeps the restored files away from the sources of the same
    // names, hence the path one level up to the archive.
    const CommandResult decoded = runNimbolt("d ../all.nbt", dir.file("out"));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_TRUE(contains(decoded.output, "a.txt: || " + std::to_string(first) + " -> 23\n")) << decoded.output;
    EXPECT_TRUE(contains(decoded.output, "e: || " + std::to_string(second) + " -> 0\n")) << decoded.output;
    // For decoding the sizes change places, packed before restored. The match ends at " in " and
    // leaves what follows open.
    EXPECT_TRUE(contains(decoded.output, "\n2 files restored from 1 archive: " + std::to_string(archive.size()) + " -> 23 in "))
        << decoded.output;

    // One file: no summary.
    const CommandResult single = runNimbolt("e -m48 -y a.txt", dir.path);
    EXPECT_FALSE(contains(single.output, " files")) << single.output;
}

TEST(CliMessages, TheCorpusLineShowsTheSizes) {
    REQUIRE_CORPUS();
    TempDir dir;
    const std::string source = corpusDir() + "/alice29.txt";
    // The source is given with its full path, but the entry line expected below shows the bare
    // file name.
    const CommandResult result = runNimbolt("e -m48 -f" + shellQuoted(dir.file("a.nbt")) + " " + shellQuoted(source), dir.path);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const size_t packed = readFileBytes(dir.file("a.nbt")).size();
    char bitsPerByte[16];
    // 152089 is the size of the source in bytes, the same number that the expected line shows with
    // its separator.
    std::snprintf(bitsPerByte, sizeof bitsPerByte, "%.2f", 8.0 * packed / 152089);
    std::string grouped = std::to_string(packed);
    // Inserts the separators from the right, so the positions further left stay valid: 1234567
    // becomes 1234,567 and then 1,234,567. The condition at > 0 keeps a number of three digits
    // from getting a leading comma, and the index is signed because it may go below zero.
    for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3)
        grouped.insert(static_cast<size_t>(at), ",");
    EXPECT_TRUE(contains(result.output, "\nalice29.txt: || 152,089 -> " + grouped + " (" + bitsPerByte + " bpb)\n"))
        << result.output;
}

// 24 MB of random text at order 2: three rounds of marks, a second or two of coding.
class CliProgress : public ::testing::Test {
protected:
    // Runs once for all tests of the class, which share the folder and the source. 24u << 20 is
    // 25,165,824, the size in the expected lines. The tests also share big.nbt: a test may find it
    // left by an earlier one, so each must cope with its presence and its absence.
    static void SetUpTestSuite() {
        directory = new TempDir;
        writeFileBytes(directory->file("big.txt"), randomText(24u << 20, 5));
    }
    static void TearDownTestSuite() {
        // The folder is owned through this pointer and is released after the last test of the
        // class.
        delete directory;
        directory = nullptr;
    }
    static TempDir* directory;
};
TempDir* CliProgress::directory = nullptr;

// Off a terminal an entry line arrives whole once the entry is done: one write
// holds the name, every mark and the sizes, and no backspace or live
// indicator reaches the log, also when decoding (whose header mark is taken
// back with a backspace on a terminal).
TEST_F(CliProgress, APipeGetsEachEntryLineWholeWithoutBackspaces) {
    // The order matters: the first command writes big.nbt, which the second one decodes.
    for (const char* arguments : {" e -j1 -m48 -o2 -y big.txt", " d -y big.nbt"}) {
        SCOPED_TRACE(arguments);
        // With exec the shell is replaced by the program, so the status that pclose returns is the
        // program's own.
        const std::string command =
            "cd " + shellQuoted(directory->path) + " && exec " + shellQuoted(nimboltBinary()) + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Each read returns what one write put in (lines are far below the
        // size up to which a pipe keeps writes whole).
        std::vector<std::string> reads;
        char chunk[4096];
        ssize_t got;
        // Reads the descriptor directly, because the buffering of fread or fgets would hide where
        // one write ended and the next began.
        while ((got = read(fileno(pipe), chunk, sizeof chunk)) > 0)
            reads.emplace_back(chunk, static_cast<size_t>(got));
        // pclose returns the wait status, and 0 means a normal exit with status 0.
        EXPECT_EQ(pclose(pipe), 0);
        std::string output;
        for (const std::string& piece : reads)
            output += piece;
        // When coding, the size of the source is known and belongs to the text sought. When
        // decoding, the packed size comes first and is not fixed here, so the search stops after
        // the marks.
        const std::string line = std::string(arguments).find(" e ") == 0 ? "big.txt: |...| 25,165,824 -> "
                                                                         : "big.txt: |...| ";
        // Looks in the separate reads, not in the joined output: a line that was written in parts
        // would be found in none of them, or in one that does not end with the newline checked
        // below.
        const auto whole = std::find_if(reads.begin(), reads.end(),
                                        [&](const std::string& piece) { return contains(piece, line); });
        ASSERT_NE(whole, reads.end()) << output;
        EXPECT_TRUE(contains(*whole, " -> ") && whole->back() == '\n') << "the line came in parts: " << *whole;
        EXPECT_FALSE(contains(output, "\b")) << output;
        EXPECT_FALSE(contains(output, "%")) << "no live indicator off a terminal";
        EXPECT_FALSE(contains(output, "\x1b")) << "no live indicator off a terminal";
    }
}

TEST_F(CliProgress, ATerminalShowsALiveIndicatorThatLeavesNoTrace) {
    const std::string archive = directory->file("big.nbt");
    // Starts without an archive, whatever an earlier test left. The result is not checked because
    // the file may not exist.
    unlink(archive.c_str());
    int master = -1;
    // The child gets a new terminal as its standard input, output and error, and the parent reads
    // from the other end what the program shows. The three null pointers ask for no device name
    // and default settings.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit, so that the test framework's buffers and exit handlers do
        // not run a second time. The statuses 100 and 101 tell a failed chdir from a failed start
        // of the program.
        if (chdir(directory->path.c_str()) != 0)
            _exit(100);
        execl(nimboltBinary().c_str(), "nimbolt", "e", "-j1", "-m48", "-o2", "-y", "big.txt",
              static_cast<char*>(nullptr));
        _exit(101);
    }
    std::string raw;
    char chunk[512];
    for (;;) {
        // Read to the end before waiting for the child: its writes would block once the terminal's
        // buffer is full, and both sides would wait forever. When the child is gone, Linux reports
        // an error here rather than 0, so either value ends the loop.
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0)
            break;
        raw.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << raw;
    // The raw bytes must contain the parts of the indicator. Without these checks the test would
    // also pass if the indicator never appeared.
    EXPECT_TRUE(contains(raw, "% ")) << raw;
    EXPECT_TRUE(contains(raw, " MB/s ")) << raw;
    EXPECT_TRUE(contains(raw, " left")) << raw;
    const size_t packed = readFileBytes(archive).size();
    std::string grouped = std::to_string(packed);
    for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3)
        grouped.insert(static_cast<size_t>(at), ",");
    const std::vector<std::string> lines = renderedLines(raw);
    // After backspaces and clears are applied, two lines remain, with the entry line second. It is
    // compared as a whole, so any leftover of the indicator makes it differ.
    ASSERT_EQ(lines.size(), 2u) << raw;
    EXPECT_EQ(lines[1], "big.txt: |...| 25,165,824 -> " + grouped + " (" +
                            [&] {
                                char rate[16];
                                // The same rate as in the other tests, packed bits per source
                                // byte; multiplying by 8.0 first keeps the division from being an
                                // integer one.
                                std::snprintf(rate, sizeof rate, "%.2f", 8.0 * packed / (24u << 20));
                                return std::string(rate);
                            }() +
                            " bpb)");
}

TEST_F(CliProgress, AnInterruptedRestoreLeavesNoFileBehind) {
    const std::string archive = directory->file("big.nbt");
    // Lets this test run by itself too: the archive is made only if no earlier test of the class
    // has left one.
    if (!fileExists(archive)) {
        ASSERT_EQ(runNimbolt("e -j1 -m48 -o2 -y big.txt", directory->path).exitCode, 0);
    }
    // Without an existing file, nothing at all may be left after the interrupt; with one, the old
    // file must survive with its content.
    for (const bool existing : {false, true}) {
        TempDir out;
        if (existing)
            writeFileBytes(out.file("big.txt"), bytesOf("the old file"));
        // Standard output is a terminal, where the entry line shows at once
        // that decoding has begun.
        int toParent[2];
        // Index 0 is the parent's end of the terminal and index 1 the one the program writes to.
        ASSERT_EQ(openpty(&toParent[0], &toParent[1], nullptr, nullptr, nullptr), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only standard output is moved to the terminal; standard input and error remain those
            // of the test.
            dup2(toParent[1], STDOUT_FILENO);
            close(toParent[0]);
            if (chdir(out.path.c_str()) != 0)
                _exit(100);
            execl(nimboltBinary().c_str(), "nimbolt", "d", "-j1", "-y", archive.c_str(), static_cast<char*>(nullptr));
            _exit(101);
        }
        // Were the parent to keep this end open, the read below would never see the program's end
        // and could wait forever if the expected text did not come.
        close(toParent[1]);
        // Interrupt once the entry's line shows that decoding has begun.
        std::string output;
        char c;
        // Reads one byte at a time to stop as soon as the text is complete, while most of the
        // decoding is still ahead. The comparison with 1 also ends the loop if the program exits
        // early.
        while (!contains(output, "big.txt: |") && read(toParent[0], &c, 1) == 1)
            output.push_back(c);
        // The child has not been waited for yet, so its process number cannot belong to another
        // process, even if it has already ended.
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        close(toParent[0]);
        // True only if a signal ended the process. A program that cleans up in a handler must
        // therefore still die from the signal; an ordinary exit with any status fails here.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the restore finished before it could be interrupted";
        // The switch -A also lists names that start with a dot, so a hidden temporary file would
        // be noticed. Newlines become spaces, which is why the expected name ends with one.
        const CommandResult left = runCommand("(ls -A | tr '\\n' ' ')", out.path);
        EXPECT_EQ(left.output, existing ? "big.txt " : "") << existing;
        if (existing) {
            // The old content must be intact, so a restore may not empty or overwrite the target
            // before the new data is complete.
            EXPECT_EQ(readFileBytes(out.file("big.txt")), bytesOf("the old file"));
        }
    }
}

// Before: a switch the command does not use was ignored without a word (d -t2
// -s4, t -y, l -d, e -Cout), so that nobody could tell it had no effect. Each
// is now a warning naming the commands it is for, and the run goes on as
// before (a value it cannot take is still the error it was); -j (every
// command), -f (checked for every command) and the filter -z (the same
// switches both ways) say nothing.
TEST(CliMessages, ASwitchTheCommandDoesNotUseIsReportedAndIgnored) {
    TempDir dir;
    writeFileBytes(dir.file("x.txt"), bytesOf("some data\n"));
    ASSERT_EQ(runNimbolt("e -m48 -fA.nbt x.txt", dir.path).exitCode, 0);
    // The warnings are listed in the order of the switches on the command line. An empty list
    // means that standard error must stay empty. The cases share one folder, and those that decode
    // pass -y because out/x.txt is there after the first of them.
    const struct {
        const char* arguments;
        std::vector<std::string> warnings;
    } cases[] = {
        {"d -y -t2 -Cout A.nbt", {"-t2: a switch of e, ignored by d"}},
        {"d -y -s4 -a -m96 -o16 -j2 -Cout A.nbt",
         {"-s4: a switch of e, ignored by d", "-a: a switch of e, ignored by d", "-m96: a switch of e, ignored by d",
          "-o16: a switch of e, ignored by d"}},
        {"d -y -w -p -u -r -iname -Cout A.nbt",
         {"-w: a switch of l, ignored by d", "-p: a switch of e, ignored by d", "-u: a switch of e, ignored by d",
          "-r: a switch of e, ignored by d", "-iname: a switch of e, ignored by d"}},
        {"t -y -v2 -k A.nbt",
         {"-y: a switch of e and d, ignored by t", "-v2: a switch of d, ignored by t", "-k: a switch of d, ignored by t"}},
        {"l -d -Cout -j1 A.nbt", {"-d: a switch of e and d, ignored by l", "-Cout: a switch of d, ignored by l"}},
        {"e -m48 -Cout -w -fB.nbt x.txt", {"-Cout: a switch of d, ignored by e", "-w: a switch of l, ignored by e"}},
        {"d -y -j2 -fA.nbt -Cout A.nbt", {}},
    };
    for (const auto& c : cases) {
        const SeparateOutput run = runNimboltApart(c.arguments, dir.path);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.error;
        std::string expected;
        for (const std::string& warning : c.warnings)
            expected += "nimbolt: " + warning + "\n";
        // Comparing the whole stream proves both the order and that accepted switches, such as -j2
        // and -y for d, cause no line.
        EXPECT_EQ(run.error, expected) << c.arguments;
    }
    EXPECT_TRUE(fileExists(dir.file("A.nbt"))) << "l ignored -d";
    // Being ignored does not exempt a switch from having its value checked: the warning appears
    // and the error still ends the run with 255.
    const SeparateOutput wrong = runNimboltApart("d -ofoo A.nbt", dir.path);
    EXPECT_EQ(wrong.exitCode, 255);
    EXPECT_TRUE(contains(wrong.error, "-ofoo: a switch of e, ignored by d\n")) << wrong.error;
    EXPECT_TRUE(contains(wrong.error, "Error: -ofoo: not a number!")) << wrong.error;
    // Written by the decoding cases above through -Cout: the ignored switches did not change what
    // was restored.
    EXPECT_EQ(readFileBytes(dir.file("out/x.txt")), bytesOf("some data\n"));
    // The parentheses gather the standard error of both programs in err.txt. The same switches -t2
    // and -m48 are given in both directions, with -d added for decoding.
    const CommandResult filter = runCommand("(" + shellQuoted(nimboltBinary()) + " -z -t2 -m48 < x.txt | " +
                                                shellQuoted(nimboltBinary()) + " -z -t2 -m48 -d > back.txt) 2> err.txt",
                                            dir.path);
    // This is the status of the second program, the last in the pipeline. A failure of the first
    // would show in the comparison of the restored data.
    EXPECT_EQ(filter.exitCode, 0) << filter.output;
    EXPECT_EQ(readFileBytes(dir.file("back.txt")), bytesOf("some data\n"));
    EXPECT_EQ(readFileBytes(dir.file("err.txt")), Bytes{});
}
