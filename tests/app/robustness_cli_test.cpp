// The program under pressure: two runs appending at once, runs killed in the
// middle of an append, signals, the same file named twice, an entry named like
// its archive, FIFOs, Enter at the prompt and '/' arguments that are paths.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/files/platform_files.h"
#include "base/fatal_error.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"

namespace {

// Restores `archive` into a new directory and returns the bytes of `names` there.
std::vector<Bytes> restoredFiles(const std::string& archive, const std::vector<std::string>& names,
                                 std::string* output = nullptr) {
    TempDir out;
    const CommandResult result = runNimbolt("d " + shellQuoted(archive), out.path);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (output != nullptr)
        *output = result.output;
    std::vector<Bytes> files;
    for (const std::string& name : names)
        files.push_back(fileExists(out.file(name)) ? readFileBytes(out.file(name)) : Bytes());
    return files;
}

// Starts nimbolt with `arguments` in `directory`, its output thrown away; returns its process.
// With `ignoreHangUp` the program starts with SIGHUP ignored, as under nohup.
pid_t startNimbolt(const std::string& directory, const std::vector<std::string>& arguments,
                   bool ignoreHangUp = false) {
    const pid_t child = fork();
    if (child == 0) {
        if (ignoreHangUp)
            signal(SIGHUP, SIG_IGN);
        if (chdir(directory.c_str()) != 0 || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(100);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("nimbolt"));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(nimboltBinary().c_str(), argv.data());
        _exit(101);
    }
    return child;
}

// Waits until the append to `archive` has begun: its journal exists (from
// before the entry's first byte until the entry is on disk) or the archive
// has grown past `length` bytes. Gives up after about a minute.
void waitForAppend(const std::string& archive, size_t length) {
    const std::string journal = archive + ".journal";
    struct stat info;
    for (int i = 0; i < 600000; ++i) {
        if (stat(journal.c_str(), &info) == 0)
            return;
        if (stat(archive.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) > length)
            return;
        usleep(100);
    }
}

}  // namespace

// Before: both runs exited 0, their writes interleaved, and -d deleted sources
// whose entries were lost.
TEST(Robustness, TwoRunsAppendingToOneArchive) {
    for (int trial = 0; trial < 10; ++trial) {
        TempDir dir;
        const std::vector<std::string> names = {"a1.txt", "a2.txt", "b1.txt", "b2.txt"};
        std::vector<Bytes> contents;
        for (size_t i = 0; i < names.size(); ++i) {
            contents.push_back(randomBytes(60000 + 1000 * i, static_cast<uint32_t>(trial * 10 + i)));
            writeFileBytes(dir.file(names[i]), contents.back());
        }
        const std::string run = shellQuoted(nimboltBinary()) + " e -d -m48 -o2 -j1 -fA.nbt ";
        const CommandResult both = runCommand("{ (" + run + "a1.txt a2.txt > out1 2>&1; echo $? > rc1) & (" + run +
                                                  "b1.txt b2.txt > out2 2>&1; echo $? > rc2) & wait; }",
                                              dir.path);
        ASSERT_EQ(both.exitCode, 0);
        EXPECT_EQ(readFileBytes(dir.file("rc1")), bytesOf("0\n")) << trial;
        EXPECT_EQ(readFileBytes(dir.file("rc2")), bytesOf("0\n")) << trial;
        for (const std::string& name : names)
            EXPECT_FALSE(fileExists(dir.file(name))) << name << ": -d deletes each source after its entry";
        EXPECT_EQ(restoredFiles(dir.file("A.nbt"), names), contents) << "trial " << trial;
        EXPECT_FALSE(fileExists(dir.file("A.nbt.journal")));
    }
}

// The state a run killed in the middle of an append leaves: the entry's first
// bytes at the archive's end and the journal with the length before them.
TEST(Robustness, AnInterruptedAppendIsCutBackByTheNextOne) {
    TempDir dir;
    const Bytes first = bytesOf("the first entry's file\n");
    writeFileBytes(dir.file("first.txt"), first);
    ASSERT_EQ(runNimbolt("e -m48 -fA.nbt first.txt", dir.path).exitCode, 0);
    const Bytes good = readFileBytes(dir.file("A.nbt"));
    const Bytes partial = storedEntry("lost.txt", randomBytes(5000, 3));
    writeFileBytes(dir.file("A.nbt"), joinedBytes(good, Bytes(partial.begin(), partial.begin() + 2000)));
    writeFileBytes(dir.file("A.nbt.journal"), bytesOf("NIMBOLT journal " + std::to_string(good.size()) + "\n"));

    // Reading stops at the partial entry and says what happened, after the complete ones.
    TempDir out;
    const CommandResult read = runNimbolt("d -d " + shellQuoted(dir.file("A.nbt")), out.path);
    EXPECT_EQ(read.exitCode, 255);
    EXPECT_TRUE(contains(read.output, ": interrupted write (entry 2 was cut off")) << read.output;
    EXPECT_EQ(readFileBytes(out.file("first.txt")), first);
    EXPECT_TRUE(fileExists(dir.file("A.nbt"))) << "-d never deletes an archive with a cut-off entry";

    const Bytes second = randomBytes(3000, 4);
    writeFileBytes(dir.file("second.bin"), second);
    const CommandResult append = runNimbolt("e -d -m48 -fA.nbt second.bin", dir.path);
    EXPECT_EQ(append.exitCode, 0) << append.output;
    EXPECT_TRUE(contains(append.output, "A.nbt: an interrupted append was undone (cut back from")) << append.output;
    EXPECT_FALSE(fileExists(dir.file("A.nbt.journal")));
    EXPECT_EQ(restoredFiles(dir.file("A.nbt"), {"first.txt", "second.bin"}), (std::vector<Bytes>{first, second}));
}

// A first entry cut off before its magic was complete: the -f check lets the
// append undo it instead of refusing the archive.
TEST(Robustness, AnInterruptedFirstEntryIsUndoneToo) {
    TempDir dir;
    writeFileBytes(dir.file("A.nbt"), Bytes{0xA4, 0x93});
    writeFileBytes(dir.file("A.nbt.journal"), bytesOf("NIMBOLT journal 0\n"));
    const Bytes data = bytesOf("after the interrupted first entry");
    writeFileBytes(dir.file("x.txt"), data);
    const CommandResult append = runNimbolt("e -m48 -fA.nbt x.txt", dir.path);
    EXPECT_EQ(append.exitCode, 0) << append.output;
    EXPECT_EQ(restoredFiles(dir.file("A.nbt"), {"x.txt"}), std::vector<Bytes>{data});
}

// kill -9 in the middle of a real append, then the next append.
TEST(Robustness, KilledInTheMiddleOfAnAppend) {
    TempDir dir;
    const Bytes first = bytesOf("first");
    writeFileBytes(dir.file("first.txt"), first);
    ASSERT_EQ(runNimbolt("e -m48 -fA.nbt first.txt", dir.path).exitCode, 0);
    const size_t before = readFileBytes(dir.file("A.nbt")).size();
    writeFileBytes(dir.file("big.bin"), randomBytes(8 << 20, 9));
    const pid_t child = startNimbolt(dir.path, {"e", "-m48", "-o2", "-fA.nbt", "big.bin"});
    ASSERT_GT(child, 0);
    waitForAppend(dir.file("A.nbt"), before);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!fileExists(dir.file("A.nbt.journal")))
        GTEST_SKIP() << "the append finished before it could be killed";
    const Bytes second = bytesOf("second");
    writeFileBytes(dir.file("second.txt"), second);
    const CommandResult append = runNimbolt("e -d -m48 -fA.nbt second.txt", dir.path);
    EXPECT_EQ(append.exitCode, 0) << append.output;
    EXPECT_EQ(restoredFiles(dir.file("A.nbt"), {"first.txt", "second.txt"}), (std::vector<Bytes>{first, second}));
}

// Before: SIGQUIT left the half-written entry in the archive.
TEST(Robustness, EveryTerminatingSignalRollsBack) {
    TempDir dir;
    writeFileBytes(dir.file("small.txt"), bytesOf("small"));
    ASSERT_EQ(runNimbolt("e -m48 -fa.nbt small.txt", dir.path).exitCode, 0);
    const Bytes before = readFileBytes(dir.file("a.nbt"));
    writeFileBytes(dir.file("big.bin"), randomBytes(8 << 20, 7));
    for (const int signalNumber : {SIGQUIT, SIGUSR1}) {
        const pid_t child = startNimbolt(dir.path, {"e", "-m48", "-o2", "-fa.nbt", "big.bin"});
        ASSERT_GT(child, 0);
        waitForAppend(dir.file("a.nbt"), before.size());
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
            << signalNumber << ": the run finished before it could be interrupted";
        EXPECT_EQ(readFileBytes(dir.file("a.nbt")), before) << signalNumber;
        EXPECT_FALSE(fileExists(dir.file("a.nbt.journal"))) << signalNumber;
    }
}

// Before: the rollback's handler replaced an ignored SIGHUP, so a hang-up
// ended a run started under nohup in the middle of its append.
TEST(Robustness, AnIgnoredHangUpLeavesTheAppendRunning) {
    TempDir dir;
    const Bytes big = randomBytes(8 << 20, 8);
    writeFileBytes(dir.file("big.bin"), big);
    const pid_t child = startNimbolt(dir.path, {"e", "-m48", "-o2", "-fa.nbt", "big.bin"}, true);
    ASSERT_GT(child, 0);
    waitForAppend(dir.file("a.nbt"), 0);
    kill(child, SIGHUP);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(restoredFiles(dir.file("a.nbt"), {"big.bin"}), std::vector<Bytes>{big});
}

// Before: the file-size limit killed the process with the entry half written.
TEST(Robustness, FileSizeLimitRollsBack) {
    TempDir dir;
    writeFileBytes(dir.file("small.txt"), bytesOf("small"));
    ASSERT_EQ(runNimbolt("e -m48 -fa.nbt small.txt", dir.path).exitCode, 0);
    const Bytes before = readFileBytes(dir.file("a.nbt"));
    writeFileBytes(dir.file("big.bin"), randomBytes(200000, 5));
    const std::string run = "ulimit -f 64; " + shellQuoted(nimboltBinary()) + " e -m48 ";
    const CommandResult appended = runCommand(run + "-fa.nbt big.bin", dir.path);
    EXPECT_EQ(appended.exitCode, 255) << appended.output;
    EXPECT_TRUE(contains(appended.output, "\nError: read/write for file a.nbt: File too large!")) << appended.output;
    EXPECT_EQ(readFileBytes(dir.file("a.nbt")), before);
    EXPECT_FALSE(fileExists(dir.file("a.nbt.journal")));
    EXPECT_TRUE(fileExists(dir.file("big.bin")));

    const CommandResult created = runCommand(run + "-fnew.nbt big.bin", dir.path);
    EXPECT_EQ(created.exitCode, 255) << created.output;
    EXPECT_FALSE(fileExists(dir.file("new.nbt"))) << "an archive this run created goes with its entry";
}

// Before: a closed standard output killed the run (SIGPIPE) in the middle of its entries.
TEST(Robustness, ClosedStandardOutputIsNoError) {
    TempDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> contents;
    for (int i = 0; i < 4; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        contents.push_back(randomBytes(300000, static_cast<uint32_t>(20 + i)));
        writeFileBytes(dir.file(names.back()), contents.back());
    }
    const CommandResult result = runCommand(
        "bash -c \"" + shellQuoted(nimboltBinary()) + " e -m48 -o2 -j1 -fA.nbt f*.bin 2>/dev/null | head -c 1 > /dev/null;" +
            " exit \\${PIPESTATUS[0]}\"",
        dir.path);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(restoredFiles(dir.file("A.nbt"), names), contents);
}

// Before: notes.txt was listed twice; the second time its archive was in the
// way, and answering y deleted the archive whose source -d had removed.
TEST(Robustness, AFileNamedTwiceIsCodedOnce) {
    TempDir dir;
    const Bytes notes = bytesOf("notes, named by the pattern and by name");
    writeFileBytes(dir.file("notes.txt"), notes);
    const CommandResult result = runNimbolt("e -d -m48 '*.txt' notes.txt ./notes.txt", dir.path, "yyy");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "overwrite?")) << result.output;
    EXPECT_EQ(restoredFiles(dir.file("notes.nbt"), {"notes.txt"}), std::vector<Bytes>{notes});
}

// Before: d -d restored the entry over the archive it was reading, then deleted it.
TEST(Robustness, AnEntryNamedLikeItsArchiveIsNotRestored) {
    TempDir dir;
    const Bytes archive = joinedBytes(storedEntry("x.nbt", bytesOf("an entry with the archive's name")),
                                 storedEntry("other.txt", bytesOf("other")));
    writeFileBytes(dir.file("x.nbt"), archive);
    const CommandResult result = runNimbolt("d -d x.nbt", dir.path, "yyy");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(contains(result.output, "x.nbt: not restored: it is the archive being read")) << result.output;
    EXPECT_EQ(readFileBytes(dir.file("x.nbt")), archive) << "the archive is kept as it was";
    EXPECT_EQ(readFileBytes(dir.file("other.txt")), bytesOf("other"));
}

// Before: -f naming a FIFO blocked in the open; a source that became a FIFO
// blocked for ever, one that became a directory read as "out of memory".
TEST(Robustness, FifosAndDirectoriesAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.nbt").c_str(), 0644), 0);
    writeFileBytes(dir.file("a.txt"), bytesOf("a"));
    for (const char* command : {"e -m48 -fpipe.nbt a.txt", "d pipe.nbt"}) {
        const CommandResult result = runCommand("timeout 20 " + shellQuoted(nimboltBinary()) + " " + command, dir.path);
        EXPECT_NE(result.exitCode, 0) << command;
        EXPECT_NE(result.exitCode, 124) << command << ": the run waited on the FIFO";
        EXPECT_TRUE(contains(result.output, "pipe.nbt")) << command << "\n" << result.output;
    }

    // A listed source that something else has taken the place of when it is read.
    ASSERT_EQ(mkfifo(dir.file("was-a-file").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("was-a-file-too").c_str(), 0755), 0);
    for (const char* name : {"was-a-file", "was-a-file-too"}) {
        FileListEntry file;
        file.path = dir.file(name);
        file.name = name;
        CodingContext context;
        context.engine = &testEngine();
        std::vector<uint8_t> entry;
        try {
            encodeEntryBytes(context, file, EntrySettings(), entry);
            ADD_FAILURE() << name << " was read";
        } catch (const FatalError& error) {
            EXPECT_EQ(std::string(error.what()), "can`t open file " + file.path + ": not a regular file");
        }
    }
}

// Before: raw mode kept ICRNL, so Enter arrived as a line feed and did not answer yes.
TEST(Robustness, EnterAtThePromptIsYes) {
    TempDir dir;
    writeFileBytes(dir.file("k.txt"), bytesOf("new contents"));
    ASSERT_EQ(runNimbolt("e -m48 k.txt", dir.path).exitCode, 0);
    writeFileBytes(dir.file("k.txt"), bytesOf("old"));

    // Enter as a terminal sends it; the N after it is read only by a prompt that ignored Enter.
    const TerminalRun run = runOnTerminal({"d", "k.nbt"}, dir.path, "\rn");
    EXPECT_TRUE(run.answered) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readFileBytes(dir.file("k.txt")), bytesOf("new contents")) << run.output;
}

// Before: /dump.sql was read as -d, and keep.txt was deleted after it was compressed.
TEST(Robustness, SlashArgumentsThatArePathsAreFiles) {
    TempDir dir;
    writeFileBytes(dir.file("keep.txt"), bytesOf("keep me"));
    const CommandResult result = runNimbolt("e -m48 /dump-nimbolt-test.sql keep.txt", dir.path);
    EXPECT_TRUE(fileExists(dir.file("keep.txt"))) << result.output;
    EXPECT_TRUE(contains(result.output, "/dump-nimbolt-test.sql")) << "reported as a missing file: " << result.output;
    EXPECT_EQ(restoredFiles(dir.file("keep.nbt"), {"keep.txt"}), std::vector<Bytes>{bytesOf("keep me")});
}
