// e -d deletes a source only after its entry, read back from the archive on
// disk, restored it byte for byte; an entry damaged on disk keeps the source
// and is cut off the archive again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// The test build of the program, which damages each entry on disk before it is
// read back when NIMBOLT_TEST_CORRUPT_ENTRY names a byte from the entry's end.
CommandResult runHooked(const std::string& arguments, const std::string& directory, long corruptFromEnd) {
    const std::string environment =
        corruptFromEnd > 0 ? "NIMBOLT_TEST_CORRUPT_ENTRY=" + std::to_string(corruptFromEnd) + " " : "";
    return runCommand(environment + "'" NIMBOLT_HOOKED_BINARY "' " + arguments, directory);
}

}  // namespace

TEST(VerifiedDelete, SourcesGoOnlyAfterTheirEntriesReadBack) {
    TempDir dir;
    const Bytes text = bytesOf("verified before deletion\n");
    const Bytes noise = randomBytes(4000, 8);
    writeFileBytes(dir.file("a.txt"), text);
    writeFileBytes(dir.file("b.bin"), noise);
    const CommandResult encoded = runNimbolt("e -m48 -d -fboth.nbt a.txt b.bin", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_FALSE(fileExists(dir.file("a.txt")));
    EXPECT_FALSE(fileExists(dir.file("b.bin")));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(runNimbolt("d ../both.nbt", dir.file("out")).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("out/a.txt")), text);
    EXPECT_EQ(readFileBytes(dir.file("out/b.bin")), noise);
}

TEST(VerifiedDelete, AnEntryDamagedOnDiskKeepsTheSource) {
    const struct {
        const char* label;
        const char* switches;
        const char* message;
    } cases[] = {
        {"with trailer", "", "checksum mismatch"},
        {"without trailer", "-p", "the entry restores other data than the file holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Bytes noise = randomBytes(5000, 21);  // kept in the stored form: a flipped bit changes the data
        writeFileBytes(dir.file("r.bin"), noise);
        writeFileBytes(dir.file("first.txt"), bytesOf("an entry before"));
        ASSERT_EQ(runNimbolt("e -m48 -fkeep.nbt first.txt", dir.path).exitCode, 0);
        const Bytes before = readFileBytes(dir.file("keep.nbt"));

        const CommandResult appended =
            runHooked(std::string("e -m48 -d ") + c.switches + " -fkeep.nbt r.bin", dir.path, 1000);
        EXPECT_EQ(appended.exitCode, 255) << appended.output;
        EXPECT_TRUE(contains(appended.output, "Error: verification failed for r.bin: " + std::string(c.message) +
                                                  "; the file is kept!"))
            << appended.output;
        EXPECT_EQ(readFileBytes(dir.file("r.bin")), noise);
        EXPECT_EQ(readFileBytes(dir.file("keep.nbt")), before) << "the damaged entry is cut off";

        const CommandResult fresh = runHooked(std::string("e -m48 -d ") + c.switches + " r.bin", dir.path, 1000);
        EXPECT_EQ(fresh.exitCode, 255) << fresh.output;
        EXPECT_TRUE(fileExists(dir.file("r.bin")));
        EXPECT_FALSE(fileExists(dir.file("r.nbt"))) << "an archive made for the entry goes with it";

        // An archive the entry was to replace stays as it was.
        writeFileBytes(dir.file("r.nbt"), before);
        const CommandResult replacing =
            runHooked(std::string("e -m48 -d -y ") + c.switches + " r.bin", dir.path, 1000);
        EXPECT_EQ(replacing.exitCode, 255) << replacing.output;
        EXPECT_TRUE(contains(replacing.output, "verification failed for r.bin")) << replacing.output;
        EXPECT_TRUE(fileExists(dir.file("r.bin")));
        EXPECT_EQ(readFileBytes(dir.file("r.nbt")), before);
    }
    // The hook unset: the test build behaves as the program.
    TempDir dir;
    writeFileBytes(dir.file("r.bin"), randomBytes(5000, 21));
    EXPECT_EQ(runHooked("e -m48 -d r.bin", dir.path, 0).exitCode, 0);
    EXPECT_FALSE(fileExists(dir.file("r.bin")));
}

// Before: the read-back reopened the source by name: one swapped for a FIFO
// blocked the run for ever, holding the archive's lock (and its journal), and
// one swapped for a folder ended as "out of memory: file larger than 2 GiB".
// Now the entry is compared with the file that was read, through its own
// descriptor, and a source whose name no longer means that file, or that
// changed since it was read, is kept and reported.
TEST(VerifiedDelete, ASourceSwappedOrChangedAfterReadingIsKept) {
    const struct {
        const char* swap;
        const char* reason;
    } cases[] = {
        {"fifo", "not deleted, its name now names a FIFO"},
        {"folder", "not deleted, its name now names a folder"},
        {"grow", "not deleted, it changed since it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swap);
        for (const char* archive : {"", "-fA.nbt "}) {
            TempDir dir;
            const Bytes data = randomBytes(3000, 31);
            writeFileBytes(dir.file("s.bin"), data);
            const CommandResult run = runCommand(std::string("NIMBOLT_TEST_SWAP_SOURCE=") + c.swap + " timeout 60 '" +
                                                     NIMBOLT_HOOKED_BINARY "' e -m48 -d " + archive + "s.bin",
                                                 dir.path);
            const std::string written = archive[0] == '\0' ? "s.nbt" : "A.nbt";
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_TRUE(contains(run.output, "nimbolt: s.bin: " + std::string(c.reason))) << run.output;
            EXPECT_FALSE(fileExists(dir.file(written + ".journal")));
            struct stat info;
            EXPECT_EQ(lstat(dir.file("s.bin").c_str(), &info), 0) << "what took the name stays";
            if (std::string(c.swap) == "grow") {
                EXPECT_EQ(readFileBytes(dir.file("s.bin")).size(), data.size() + 1);
            } else {
                EXPECT_EQ(readFileBytes(dir.file("s.bin.orig")), data) << "the file that was read stays";
            }
            // The entry holds what was read.
            TempDir out;
            EXPECT_EQ(runNimbolt("d '" + dir.file(written) + "'", out.path).exitCode, 0);
            EXPECT_EQ(readFileBytes(out.file("s.bin")), data);
        }
    }
}
