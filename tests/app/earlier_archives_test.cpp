// Archives written by an earlier build (tests/app/fixtures) restore and test
// as they did then; the flipped bit of a trick byte in one of them is damage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

std::string fixture(const std::string& name) { return sourceDir() + "/tests/app/fixtures/" + name; }

uint32_t crcOf(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

struct RestoredFile {
    const char* path;   // below the folder restored into
    size_t length;
    uint32_t crc;
    unsigned mode;      // 0: not stored (no trailer), the umask decides
    int64_t nanoseconds;  // the last-write time; without trailer to 2 seconds
};

struct Fixture {
    const char* archive;
    std::vector<RestoredFile> files;
    const char* tested;  // what t prints for the entries, in order
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"alice12k-t2.nbt", {{"alice29.txt", 12000, 0xFE127A4C, 0644, 1600000411000000000}}, "alice29.txt: OK\n"},
        {"plain-p.nbt",
         {{"plain.txt", 3000, 0x2CAF36B5, 0, 1600000000000000000},
          {"plain-words.txt", 3000, 0x5D22952A, 0, 1600000100000000000}},
         "plain.txt: OK (no checksum)\nplain-words.txt: OK (no checksum)\n"},
        {"segmented-t1.nbt", {{"mixed.bin", 5500, 0xB0A2ECA5, 0600, 1300000000500000000}}, "mixed.bin: OK\n"},
        {"samples-t4.nbt", {{"samples.raw", 12000, 0xAB73D6F0, 0644, 1400000000000000000}}, "samples.raw: OK\n"},
        {"folders-r.nbt",
         {{"tree/a.txt", 500, 0x8C82DD23, 0644, 1500000001250000000},
          {"tree/sub/b.txt", 400, 0x14FE3A15, 0600, 1500000002000000000},
          {"tree/sub/deeper/c.bin", 300, 0x2D57DE13, 0755, 1500000003000000000},
          {"tree/sub/deeper", 0, 0, 0755, 1500000010000000000},
          {"tree/sub", 0, 0, 0750, 1500000020000000000},
          {"tree", 0, 0, 0755, 1500000030000000000}},
         "tree/a.txt: OK\ntree/sub/b.txt: OK\ntree/sub/deeper/c.bin: OK\n"},
        {"wlike-folder-r.nbt",
         {{"wtree/W\x04" "abcd/words.txt", 3000, 0xC6016674, 0644, 1600000200000000000},
          {"wtree/W\x04" "abcd", 0, 0, 0755, 1600000300000000000},
          {"wtree", 0, 0, 0755, 1600000400000000000}},
         "wtree/W?abcd/words.txt: OK\n"},
        // Two versions of v.txt with index records: d restores the newest.
        {"indexed-versions.nbt", {{"v.txt", 4000, 0xAA33629F, 0644, 1600000600000000000}}, "v.txt: OK\nv.txt: OK\n"},
    };
    return all;
}

}  // namespace

TEST(EarlierArchives, RestoreAndTestAsBefore) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.archive);
        TempDir dir;
        writeFileBytes(dir.file("a.nbt"), readFileBytes(fixture(f.archive)));
        const CommandResult tested = runNimbolt("t a.nbt", dir.path);
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_TRUE(contains(tested.output, f.tested)) << tested.output;
        const CommandResult listed = runNimbolt("l a.nbt", dir.path);
        EXPECT_EQ(listed.exitCode, 0) << listed.output;

        const CommandResult decoded = runNimbolt("d -Cout a.nbt", dir.path);
        ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
        for (const RestoredFile& file : f.files) {
            SCOPED_TRACE(file.path);
            const std::string path = dir.file(std::string("out/") + file.path);
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            const int64_t nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            EXPECT_EQ(nanoseconds, file.nanoseconds);
            if (file.mode != 0) {
                EXPECT_EQ(info.st_mode & 07777, file.mode);
            }
            if (S_ISDIR(info.st_mode))
                continue;
            const Bytes restored = readFileBytes(path);
            EXPECT_EQ(restored.size(), file.length);
            EXPECT_EQ(crcOf(restored), file.crc);
        }
    }
}

// The flipped bit of the issue: bit 272 of the word-coded entry (byte 34,
// counted from its most significant bit) lies in the range-coded header
// stream and changes the text trick's line parameter. The earlier build ran
// other stages, restored 8,807 of 12,000 bytes wrong and reported success
// ("OK (unknown trailer)"): what was left of the header stream no longer read
// as records. Now that is damage, for d, t and l alike.
TEST(EarlierArchives, TheFlippedBitOfTheIssueIsDamage) {
    TempDir dir;
    Bytes archive = readFileBytes(fixture("alice12k-t2.nbt"));
    archive[272 / 8] ^= static_cast<uint8_t>(0x80 >> (272 % 8));
    writeFileBytes(dir.file("flipped.nbt"), archive);
    const CommandResult decoded = runNimbolt("d flipped.nbt", dir.path);
    EXPECT_EQ(decoded.exitCode, 255) << decoded.output;
    EXPECT_TRUE(contains(decoded.output, "\nError: flipped.nbt: entry 1 (alice29.txt): damaged trailer (")) << decoded.output;
    EXPECT_FALSE(fileExists(dir.file("alice29.txt")));
    const CommandResult tested = runNimbolt("t flipped.nbt", dir.path);
    EXPECT_NE(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "alice29.txt: FAILED\n")) << tested.output;
    EXPECT_TRUE(contains(tested.output, "nimbolt: flipped.nbt: entry 1 (alice29.txt): damaged trailer (")) << tested.output;
    const CommandResult listed = runNimbolt("l flipped.nbt", dir.path);
    EXPECT_NE(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, " damaged trailer ")) << listed.output;
}
