// What an entry costs: the smallest entries, and small files that a trick
// would make longer than their stored form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

long sizeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Writes `contents` with a fixed time and mode: the header stream holds both,
// and its coded length may differ by a byte from one time to another.
void writeFixedFile(const std::string& path, const Bytes& contents) {
    writeFileBytes(path, contents);
    const struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 00:00:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
}

// Encodes `contents` as the file `name` with `switches` into its own
// archive and returns the archive's size (-1 when the run failed).
long entrySize(const TempDir& dir, const std::string& name, const Bytes& contents, const std::string& switches) {
    writeFixedFile(dir.file(name), contents);
    const std::string archive = name + ".nbt";
    const CommandResult result = runNimbolt("e -m48 -y " + switches + " -f" + archive + " " + name, dir.path);
    EXPECT_EQ(result.exitCode, 0) << switches << "\n" << result.output;
    const long size = sizeOf(dir.file(archive));
    std::remove(dir.file(archive).c_str());
    return result.exitCode == 0 ? size : -1;
}

// The trick column of the one entry that `l` lists for `archive`.
std::string listedTrick(const TempDir& dir, const std::string& archive) {
    const CommandResult listed = runNimbolt("l " + archive, dir.path);
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    const size_t head = listed.output.find("Trick");
    const size_t line = listed.output.find('\n', head);
    if (head == std::string::npos || line == std::string::npos)
        return "";
    // The column starts where its title does, in the first entry line.
    const size_t column = head - listed.output.rfind('\n', head) - 1;
    const std::string first = listed.output.substr(line + 1, listed.output.find('\n', line + 1) - line - 1);
    return first.size() > column ? first.substr(column, first.find(' ', column) - column) : "";
}

}  // namespace

// The smallest entries, as the README gives them: an empty file named "a"
// takes about 55 bytes (27 without the trailer), a one-byte file about 60
// (the index record adds 3 bytes to each);
// the exact figure depends on the bits of the time, here a whole second.
// With -t1 the one-byte file takes the same as with -t0 (6 bytes more before
// the entry fell back to its stored form).
TEST(EntrySize, TheSmallestEntries) {
    TempDir dir;
    EXPECT_EQ(entrySize(dir, "a", {}, ""), 53);
    EXPECT_EQ(entrySize(dir, "a", {}, "-p"), 26);
    EXPECT_EQ(entrySize(dir, "a", bytesOf("x"), ""), 58);
    EXPECT_EQ(entrySize(dir, "a", bytesOf("x"), "-p"), 28);
    EXPECT_EQ(entrySize(dir, "a", bytesOf("x"), "-t1"), 58);
    writeFixedFile(dir.file("a"), bytesOf("x"));
    ASSERT_EQ(runNimbolt("e -m48 -t1 -fa.nbt a", dir.path).exitCode, 0);
    EXPECT_EQ(listedTrick(dir, "a.nbt"), "0");
}

// A small file that does not compress costs no more with a trick than
// without one: the entry falls back to trick 0 with the data stored (which is
// what -t0 writes for such data; a trick that costs nothing may stay) and
// restores byte for byte. A trick that does pay is kept.
TEST(EntrySize, ATrickNeverMakesASmallFileLongerThanItsStoredForm) {
    TempDir dir;
    const std::vector<Bytes> incompressible = {randomBytes(1, 3), randomBytes(10, 4), randomBytes(1000, 5),
                                               randomBytes(20000, 6)};
    for (const Bytes& contents : incompressible) {
        const long plain = entrySize(dir, "f", contents, "-t0");
        ASSERT_GT(plain, static_cast<long>(contents.size()));
        for (const char* trick : {"-t1", "-t2", "-t3", "-t4", "-t5"}) {
            const std::string label = std::string(trick) + " on " + std::to_string(contents.size()) + " bytes";
            writeFixedFile(dir.file("f"), contents);
            const CommandResult encoded = runNimbolt(std::string("e -m48 -y '") + trick + "' -ff.nbt f", dir.path);
            ASSERT_EQ(encoded.exitCode, 0) << label << "\n" << encoded.output;
            EXPECT_LE(sizeOf(dir.file("f.nbt")), plain) << label;
            std::remove(dir.file("f").c_str());
            const CommandResult decoded = runNimbolt("d f.nbt", dir.path);
            ASSERT_EQ(decoded.exitCode, 0) << label << "\n" << decoded.output;
            EXPECT_EQ(readFileBytes(dir.file("f")), contents) << label;
            std::remove(dir.file("f.nbt").c_str());
        }
    }

    // NUL-terminated records that compress: the record-reversal trick stays.
    std::string records;
    for (int i = 0; i < 500; ++i)
        records += "abc" + std::string(1, '\0');
    writeFileBytes(dir.file("r"), bytesOf(records));
    ASSERT_EQ(runNimbolt("e -m48 -t5 -fr.nbt r", dir.path).exitCode, 0);
    EXPECT_LT(sizeOf(dir.file("r.nbt")), 200);
    EXPECT_EQ(listedTrick(dir, "r.nbt"), "5");
}
