// d, t and l read archives through one reader: on damaged and interrupted
// archives they reach the same verdict and say the same words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/archive/append_journal.h"
#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// The message of d's fatal error line ("Error: MESSAGE!"), or "" when there is none.
std::string fatalMessage(const std::string& output) {
    const size_t at = output.find("Error: ");
    if (at == std::string::npos)
        return "";
    const size_t end = output.find("!\n", at);
    return output.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// Two entries made by the program: a text (trick 2, with trailer) and noise.
struct Sources {
    Bytes first;   // the archive's bytes after first.txt
    Bytes second;  // the bytes of second.bin's entry alone
};

Sources makeSources(const TempDir& dir) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "Line " + std::to_string(i) + " of a text that d, t and l all read the same way.\n";
    writeFileBytes(dir.file("first.txt"), bytesOf(text));
    writeFileBytes(dir.file("second.bin"), randomBytes(4000, 11));
    EXPECT_EQ(runNimbolt("e -m48 -t2 -fone.nbt first.txt", dir.path).exitCode, 0);
    EXPECT_EQ(runNimbolt("e -m48 -fsecond.nbt second.bin", dir.path).exitCode, 0);
    return {readFileBytes(dir.file("one.nbt")), readFileBytes(dir.file("second.nbt"))};
}

struct VerdictCase {
    const char* label;
    // Builds the archive (and a journal, if any) at `archive`.
    void (*make)(const Sources& sources, const std::string& archive);
    const char* message;  // what the message must hold
    // Damage inside an entry's data streams: l reads the header streams and
    // steps over the data, so it lists the archive without finding it.
    bool inData = false;
};

void cutOffWithJournal(const Sources& s, const std::string& archive) {
    writeFileBytes(archive, joinedBytes(s.first, Bytes(s.second.begin(), s.second.begin() + 1500)));
    writeFileBytes(journalPath(archive), bytesOf("NIMBOLT journal " + std::to_string(s.first.size()) + "\n"));
}

void cutOffWithoutJournal(const Sources& s, const std::string& archive) {
    writeFileBytes(archive, joinedBytes(s.first, Bytes(s.second.begin(), s.second.begin() + 1500)));
}

void flippedBitInTheText(const Sources& s, const std::string& archive) {
    Bytes bytes = joinedBytes(s.first, s.second);
    bytes[s.first.size() / 2] ^= 0x10;
    writeFileBytes(archive, bytes);
}

void flippedBitInTheNoise(const Sources& s, const std::string& archive) {
    Bytes bytes = joinedBytes(s.first, s.second);
    bytes[s.first.size() + s.second.size() / 2] ^= 0x01;
    writeFileBytes(archive, bytes);
}

void foreignBytesAfterAnEntry(const Sources& s, const std::string& archive) {
    writeFileBytes(archive, joinedBytes(joinedBytes(s.first, bytesOf("these bytes are not an entry")), s.second));
}

void strayBytesAtTheEnd(const Sources& s, const std::string& archive) {
    writeFileBytes(archive, joinedBytes(joinedBytes(s.first, s.second), Bytes{0xA4, 0x93}));
}

void noArchiveAtAll(const Sources&, const std::string& archive) {
    writeFileBytes(archive, bytesOf("plain text, not an archive\n"));
}

const VerdictCase kCases[] = {
    {"cut-off append with its journal", cutOffWithJournal, "interrupted write (entry 2 was cut off"},
    {"cut-off append without journal", cutOffWithoutJournal, "entry 2"},
    {"flipped bit in a text entry", flippedBitInTheText, "damaged", true},
    {"flipped bit in a stored entry", flippedBitInTheNoise, "A.nbt: entry 2 (second.bin): checksum mismatch", true},
    {"foreign bytes after an entry", foreignBytesAfterAnEntry, "damaged archive (no entry magic)"},
    {"stray bytes after the last entry", strayBytesAtTheEnd,
     "damaged archive (stray bytes after the last entry)"},
    {"no archive at all", noArchiveAtAll, "not a NIMBOLT archive"},
};

}  // namespace

// Before: on a cut-off append d said "interrupted write" while t and l said
// "no entry magic", and l showed a checksum mismatch without saying it is
// damage. (l now reads only header streams: damage inside the data is t's to find.)
TEST(ArchiveVerdicts, RestoreTestAndListAgreeOnDamage) {
    TempDir dir;
    const Sources sources = makeSources(dir);
    for (const VerdictCase& c : kCases) {
        TempDir work;
        const std::string archive = work.file("A.nbt");
        c.make(sources, archive);
        TempDir out;
        const CommandResult restored = runNimbolt("d -y " + shellQuoted(archive), out.path);
        const CommandResult tested = runNimbolt("t " + shellQuoted(archive), work.path);
        const CommandResult listed = runNimbolt("l " + shellQuoted(archive), work.path);
        EXPECT_EQ(restored.exitCode, 255) << c.label << "\n" << restored.output;
        EXPECT_NE(tested.exitCode, 0) << c.label << "\n" << tested.output;
        if (c.inData) {
            EXPECT_EQ(listed.exitCode, 0) << c.label << "\n" << listed.output;
            EXPECT_TRUE(contains(listed.output, " first.txt\n") && contains(listed.output, " second.bin\n"))
                << c.label << "\n" << listed.output;
        } else {
            EXPECT_NE(listed.exitCode, 0) << c.label << "\n" << listed.output;
        }
        const std::string message = fatalMessage(restored.output);
        EXPECT_TRUE(contains(message, c.message)) << c.label << ": " << restored.output;
        EXPECT_FALSE(message.empty()) << c.label;
        EXPECT_TRUE(contains(tested.output, message)) << c.label << ": d said\n" << message << "\nt said\n"
                                                      << tested.output;
        if (!c.inData)
            EXPECT_TRUE(contains(listed.output, message)) << c.label << ": d said\n" << message << "\nl said\n"
                                                          << listed.output;
    }
}

namespace {

void headerWithoutName(const Sources&, const std::string& archive) {
    HandMadeEntry entry;
    entry.name = "x.txt";
    entry.nameWord = 0x9000;  // a name of no bytes
    entry.dataStreams = storedCodedStream(bytesOf("x"));
    entry.fileLength = 1;
    writeFileBytes(archive, buildEntry(entry));
}

struct NamedDamageCase {
    const char* label;
    void (*make)(const Sources& sources, const std::string& archive);
    const char* message;   // d's fatal message, or its start when `exact` is false
    bool exact;
    const char* verdicts;  // t's standard output after the banner
    // Damage inside an entry's data streams: l reads the header streams only
    // and steps over the data, so it lists the archive without finding it.
    bool inData = false;
};

const NamedDamageCase kNamedCases[] = {
    {"checksum mismatch in the second entry", flippedBitInTheNoise, "A.nbt: entry 2 (second.bin): checksum mismatch",
     true, "first.txt: OK\nsecond.bin: FAILED\n", true},
    {"second entry cut short", cutOffWithoutJournal,
     "A.nbt: entry 2 (second.bin): read/write for file second.bin: damaged archive (", false,
     "first.txt: OK\nsecond.bin: FAILED\n"},
    {"foreign bytes where the second entry starts", foreignBytesAfterAnEntry,
     "A.nbt: entry 2: read/write for file A.nbt: damaged archive (no entry magic)", true, "first.txt: OK\nA.nbt: FAILED\n"},
    {"a header without a name", headerWithoutName,
     "A.nbt: entry 1: read/write for file A.nbt: damaged archive (bad name field)", true, "A.nbt: entry 1: FAILED\n"},
    {"flipped bit in the text entry", flippedBitInTheText, "A.nbt: entry 1 (first.txt): ", false,
     "first.txt: FAILED\n", true},
};

// Standard output without the banner line.
std::string afterBanner(const std::string& output) {
    const size_t line = output.find('\n');
    return line == std::string::npos ? "" : output.substr(line + 1);
}

}  // namespace

// Before, damage named either the archive or the entry ("damaged archive:
// checksum mismatch for second.bin"), and t printed the damage on standard
// output among its verdicts. Now d, t and l name the archive, the entry's
// number and (once read) its name, t's verdicts alone are on standard output,
// and the causes on standard error.
TEST(ArchiveVerdicts, DamageNamesTheArchiveAndTheEntryAndTPutsCausesOnStandardError) {
    TempDir dir;
    const Sources sources = makeSources(dir);
    for (const NamedDamageCase& c : kNamedCases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        c.make(sources, work.file("A.nbt"));
        TempDir out;
        const SeparateOutput restored = runNimboltApart("d -y -C" + shellQuoted(out.path) + " A.nbt", work.path);
        EXPECT_EQ(restored.exitCode, 255) << restored.error;
        const std::string message = fatalMessage(restored.error);
        if (c.exact)
            EXPECT_EQ(message, c.message) << restored.error;
        else
            EXPECT_EQ(message.compare(0, std::strlen(c.message), c.message), 0) << restored.error;

        const SeparateOutput tested = runNimboltApart("t A.nbt", work.path);
        EXPECT_EQ(tested.exitCode, 255) << tested.output << tested.error;
        EXPECT_EQ(afterBanner(tested.output), c.verdicts) << tested.error;
        EXPECT_TRUE(contains(tested.error, "nimbolt: " + message + "\n")) << tested.error;
        EXPECT_TRUE(contains(tested.error, "Error: ")) << tested.error;
        EXPECT_FALSE(contains(tested.error, ": OK")) << tested.error;

        const SeparateOutput listed = runNimboltApart("l A.nbt", work.path);
        EXPECT_EQ(listed.exitCode, c.inData ? 0 : 255) << listed.output << listed.error;
        if (!c.inData)
            EXPECT_TRUE(contains(listed.error, "nimbolt: " + message + "\n")) << listed.error;
        EXPECT_FALSE(contains(listed.output, "nimbolt: ")) << listed.output;
        EXPECT_FALSE(contains(listed.output, "Error")) << listed.output;
        EXPECT_TRUE(contains(listed.output, " entr")) << "the total line: " << listed.output;
    }
}
