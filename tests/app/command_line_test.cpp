// Command line: switch parsing, clamping, archive names and header packing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/cli/command_line.h"
#include "app/archive/dos_time.h"
#include "tests/support/test_support.h"

namespace {

// The words are taken by value so that argv can point at writable characters, which live only as
// long as this call's argument. The program name fills index 0, so the first word is read as the
// command and the rest as switches and files.
DriverSettings parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    static std::string program = "nimbolt";
    argv.push_back(&program[0]);
    // An empty word still gives a valid pointer, to its terminating zero; the unknown-command case
    // with "" depends on that.
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// Memory is rounded down to a multiple of 48 and kept within 48 to 24576: 100 gives 96, 24575
// gives 511 * 48 = 24528, and 47 is raised to 48. The order is kept within 2 to 128. A bare -o
// reads as 0 and so becomes 2, and numbers too large for an int end at the nearer limit.
TEST(CommandLine, SwitchValues) {
    const struct {
        std::vector<std::string> words;
        int32_t memory;
        int32_t order;
    } cases[] = {
        {{"e", "f"}, 3072, 12},
        {{"e", "-m100", "f"}, 96, 12},
        {{"e", "-m47", "f"}, 48, 12},
        {{"e", "-m-100", "f"}, 48, 12},
        {{"e", "-m30000", "f"}, 24576, 12},
        {{"e", "-m24600", "f"}, 24576, 12},
        {{"e", "-m24575", "f"}, 24528, 12},
        {{"e", "-m99999999999999", "f"}, 24576, 12},
        {{"e", "-M  144xyz", "f"}, 144, 12},
        {{"e", "-o1", "f"}, 3072, 2},
        {{"e", "-o200", "f"}, 3072, 128},
        {{"e", "-o", "f"}, 3072, 2},
        {{"e", "/O64", "f"}, 3072, 64},
        {{"e", "-o-99999999999", "f"}, 3072, 2},
    };
    for (const auto& c : cases) {
        const DriverSettings settings = parse(c.words);
        // Words[1] labels a failure, so each case needs at least two words.
        EXPECT_EQ(settings.memoryMegabytes, c.memory) << c.words[1];
        EXPECT_EQ(settings.modelOrder, c.order) << c.words[1];
    }
}

// Only the first letter of the command counts, in either case. An empty trick text is still a
// given trick, which is why hasTrick is checked apart from trickText.
TEST(CommandLine, CommandLetterAndTrickText) {
    EXPECT_TRUE(parse({"Extract", "f"}).encode);
    EXPECT_FALSE(parse({"d", "f"}).encode);
    EXPECT_FALSE(parse({"D", "f"}).encode);
    for (const char* form : {"-T5", "/t5", "-t5"}) {
        const DriverSettings settings = parse({"e", form, "f"});
        EXPECT_TRUE(settings.hasTrick);
        EXPECT_EQ(settings.trickText, "5");
    }
    const DriverSettings empty = parse({"e", "-t", "f"});
    EXPECT_TRUE(empty.hasTrick);
    EXPECT_EQ(empty.trickText, "");
    EXPECT_FALSE(parse({"e", "f"}).hasTrick);
}

// The effort may stand in parentheses or not, and is capped at 9, so 12 gives 9. No value at all,
// as in -a or -a(), means 1, while an explicit 0 stays 0. Reading stops at the first character
// that is no digit, so 7x gives 7.
TEST(CommandLine, AutomaticChoiceEffort) {
    const struct {
        const char* form;
        uint32_t effort;
    } cases[] = {
        {"-a", 1}, {"-A", 1}, {"/a", 1}, {"-a(9)", 9}, {"-a9", 9}, {"-a(0)", 0}, {"-a0", 0},
        {"-a(5)", 5}, {"-a(12)", 9}, {"-a()", 1}, {"-a(7x)", 7},
    };
    for (const auto& c : cases) {
        const DriverSettings settings = parse({"e", c.form, "f"});
        EXPECT_TRUE(settings.autoTrick) << c.form;
        EXPECT_FALSE(settings.hasTrick) << c.form;
        EXPECT_EQ(settings.autoEffort, c.effort) << c.form;
    }
    EXPECT_FALSE(parse({"e", "f"}).autoTrick);
}

TEST(CommandLine, SwitchesEndAtTheFirstFileArgument) {
    const DriverSettings settings = parse({"e", "-d", "file.txt", "-d", "/x"});
    EXPECT_TRUE(settings.deleteAfter);
    EXPECT_EQ(settings.fileArguments, (std::vector<std::string>{"file.txt", "-d", "/x"}));
    EXPECT_FALSE(parse({"e", "file.txt", "-d"}).deleteAfter);
    // An absolute path is a file argument, not a switch.
    const DriverSettings absolute = parse({"e", "/d", "/tmp/a.txt", "/t5"});
    EXPECT_TRUE(absolute.deleteAfter);
    // On its own /t5 would set a trick, but the path before it has already ended the switches.
    EXPECT_FALSE(absolute.hasTrick);
    EXPECT_EQ(absolute.fileArguments, (std::vector<std::string>{"/tmp/a.txt", "/t5"}));
    // A lone "-" is standard input, a file argument; -f- the archive on standard output.
    const DriverSettings piped = parse({"e", "-f-", "-s64", "-ilog.txt", "-", "f"});
    EXPECT_EQ(piped.archiveName, "-");
    EXPECT_EQ(piped.pieceMegabytes, 64);
    EXPECT_EQ(piped.standardInputName, "log.txt");
    EXPECT_EQ(piped.fileArguments, (std::vector<std::string>{"-", "f"}));
    // d -c: restored data to standard output; -CDIR is still the target folder.
    const DriverSettings toOutput = parse({"d", "-c", "-Cout", "a.nbt"});
    EXPECT_TRUE(toOutput.toStandardOutput);
    // Case matters for this letter, unlike -m or -t: -c and -C set different fields here.
    EXPECT_EQ(toOutput.targetDirectory, "out");
}

// An argument that begins with '/' is a switch only when it cannot well be a path.
TEST(CommandLine, SlashArgumentsThatArePaths) {
    // The whole argument must fit the switch: /m96 does, /m96k does not. A bare /m is a switch but
    // a bare /t is a path, and so are /f and /Cout, whose values are names.
    const struct {
        const char* argument;
        bool isSwitch;
    } cases[] = {
        {"/d", true},         {"/D", true},        {"/m96", true},         {"/o8", true},      {"/m", true},
        {"/t2", true},        {"/t(5)", true},     {"/dump.sql", false},   {"/d2", false},     {"/m96k", false},
        {"/o8.txt", false},   {"/tmp", false},     {"/t", false},          {"/fA.nbt", false}, {"/f", false},
        {"/a", true},         {"/j4", true},       {"/", false},           {"/tmp/a.txt", false},
        {"/n", true},         {"/normal.txt", false}, {"/Cout", false},     {"/j4x", false},
    };
    for (const auto& c : cases) {
        const DriverSettings settings = parse({"e", c.argument, "keep.txt"});
        // A switch is consumed and leaves keep.txt alone; a path ends the switches and stays first
        // in the list.
        const std::vector<std::string> expected =
            c.isSwitch ? std::vector<std::string>{"keep.txt"} : std::vector<std::string>{c.argument, "keep.txt"};
        EXPECT_EQ(settings.fileArguments, expected) << c.argument;
    }
    // Judged by its first letter alone, this path would count as /d and turn on deleteAfter.
    EXPECT_FALSE(parse({"e", "/dump.sql", "keep.txt"}).deleteAfter);
}

TEST(CommandLineDeath, FatalSwitches) {
    // Each case must end the process with code 255; the message only labels a failing case.
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"x", "f"}, "Error: unknown command 'x'!"},
        {{"", "f"}, "Error: unknown command ''!"},
        {{"e", "-t5", "-t1", "f"}, "Error: can`t use two tricks!"},
        {{"e", "-x", "f"}, "Error: unknown switch '-x'!"},
        {{"e", "-c", "f"}, "Error: missing folder name in '-c'!"},
        {{"d", "-f-", "a.nbt"}, "Error: -f- writes an archive to standard output: for e only!"},
        // -a(x) was read as -a: a value with no number is an error, as for -o, -m, -j and -s.
        {{"e", "-a(x)", "f"}, "Error: -a(x): not a number!"},
        {{"e", "-afast", "f"}, "Error: -afast: not a number!"},
    };
    for (const auto& c : cases) {
        // The message goes to standard output; the death test checks the exit code.
        EXPECT_EXIT(runLikeProgram([&] { parse(c.words); }), ::testing::ExitedWithCode(255), "") << c.message;
    }
}

TEST(CommandLine, ReadSaturatingInt) {
    // Text without digits gives 0. The smallest int is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit an int.
    const struct { const char* text; int32_t value; } cases[] = {
        {"0", 0}, {"", 0}, {"abc", 0}, {"  42x", 42}, {"-17", -17}, {"+5", 5},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1}, {"99999999999999999999", 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readSaturatingInt(c.text), c.value) << c.text;
}

// Only the last dot of the last path component starts the extension, so the dot in dir.x stays,
// and .profile leaves nothing before .nbt.
TEST(ArchiveName, FromFileNames) {
    const struct { const char* name; const char* archive; } cases[] = {
        {"data.txt", "data.nbt"}, {"archive.tar.gz", "archive.tar.nbt"}, {"README", "README.nbt"},
        {"dir.x/file", "dir.x/file.nbt"}, {".profile", ".nbt"}, {"a/b.c", "a/b.nbt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeArchiveName(c.name), c.archive) << c.name;
}

// The last component of the directory loses its extension too; when there is none, a fixed name is
// used.
TEST(ArchiveName, DefaultFromTheCurrentDirectory) {
    const struct { const char* directory; const char* archive; } cases[] = {
        {"/work/data", "data.nbt"}, {"/work/my.project", "my.nbt"}, {"/", "NimbFile.nbt"}, {"", "NimbFile.nbt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultArchiveName(c.directory), c.archive) << c.directory;
}

// The upper 7 bits hold order - 2 and the lower 9 bits memory / 48 - 1. For 3072 and 12 that is 10
// * 512 + 63 = 0x143F; the largest settings give 126 and 511, or 0xFDFF.
TEST(EntryHeader, ModelWordPacking) {
    EXPECT_EQ(packModelWord(3072, 12), 0x143F);
    EXPECT_EQ(packModelWord(48, 2), 0x0000);
    EXPECT_EQ(packModelWord(24576, 128), 0xFDFF);
}

TEST(EntryHeader, FieldsAreLittleEndian) {
    const EntryHeader header{0x04030201u, 0x20u, 0x143F, 0x9005, 0x1234, 0x5678};
    uint8_t bytes[16];
    packEntryHeader(header, bytes);
    const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0x20, 0, 0, 0, 0x3F, 0x14, 0x05, 0x90, 0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(Bytes(bytes, bytes + 16), expected);
    const EntryHeader back = unpackEntryHeader(bytes);
    EXPECT_EQ(back.fileLength, header.fileLength);
    EXPECT_EQ(back.nameWord, header.nameWord);
    EXPECT_EQ(back.dosDate, header.dosDate);
}

TEST(DosTime, ConversionAndClamping) {
    // 2020-05-06 07:08:09 UTC
    const int64_t moment = 1588748889;
    const DosDateTime value = toDosDateTime(moment);
    EXPECT_EQ(value.date, ((2020 - 1980) << 9) | (5 << 5) | 6);
    // Seconds are stored halved: 9 becomes 4, which reads back as 8.
    EXPECT_EQ(value.time, (7 << 11) | (8 << 5) | 4);
    EXPECT_EQ(fromDosDateTime(value), moment - 1);  // two-second resolution

    // Moment 0 lies in 1970, before the format's first date, so it becomes 1980-01-01 00:00:00.
    const DosDateTime early = toDosDateTime(0);
    EXPECT_EQ(early.date, (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
    // A moment past the format's range becomes its last one, 2107-12-31 23:59:58.
    const DosDateTime late = toDosDateTime(int64_t{1} << 40);
    EXPECT_EQ(late.date, 0xFF9F);
    EXPECT_EQ(late.time, 0xBF7D);
    // Once clamped, a time must survive further round trips unchanged.
    EXPECT_EQ(fromDosDateTime(toDosDateTime(fromDosDateTime(late))), fromDosDateTime(late));
}
