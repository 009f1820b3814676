// The append guard: an entry that is not committed is undone however its scope is left.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/archive/append_journal.h"
#include "app/archive/archive_writer.h"
#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

const Bytes kEntry = storedEntry("x.txt", bytesOf("the entry's data"));

// Writes the entry in a guard and leaves the scope by an exception, uncommitted.
void appendAndThrow(const std::string& archive) {
    try {
        ArchiveAppend append(archive);
        append.write(kEntry);
        EXPECT_TRUE(fileExists(journalPath(archive))) << "the journal is there while the entry is pending";
        throw std::runtime_error("any failure of any caller");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

TEST(ArchiveWriter, AnUncommittedEntryIsUndoneWhenItsGuardGoes) {
    TempDir dir;
    const std::string archive = dir.file("A.nbt");
    const Bytes before = storedEntry("first.txt", bytesOf("first"));
    writeFileBytes(archive, before);
    appendAndThrow(archive);
    EXPECT_EQ(readFileBytes(archive), before);
    EXPECT_FALSE(fileExists(journalPath(archive)));

    // Before: a caller other than the driver left the half-written entry in a new archive.
    const std::string fresh = dir.file("new.nbt");
    appendAndThrow(fresh);
    EXPECT_FALSE(fileExists(fresh)) << "an archive the append created goes with its entry";
    EXPECT_FALSE(fileExists(journalPath(fresh)));
}

TEST(ArchiveWriter, ACommittedEntryStays) {
    TempDir dir;
    const std::string archive = dir.file("A.nbt");
    {
        ArchiveAppend append(archive);
        EXPECT_EQ(append.entryStart(), 0);
        append.write(kEntry);
        append.commit();
    }
    appendEntry(archive, kEntry);
    EXPECT_EQ(readFileBytes(archive), [] {
        Bytes twice = kEntry;
        twice.insert(twice.end(), kEntry.begin(), kEntry.end());
        return twice;
    }());
    EXPECT_FALSE(fileExists(journalPath(archive)));
}
