// Folders through the nimbolt program: -r walks, stored folders and their
// safety, -C targets, chosen entries, and the -y / -n answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/chosen_entries.h"
#include "app/command_line.h"
#include "app/platform_files.h"
#include "app/safe_path.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// An archive of hand-made stored entries, one per (name, contents).
Bytes storedArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    Bytes archive;
    for (const auto& file : files) {
        HandMadeEntry entry;
        entry.name = file.first;
        entry.dataStreams = storedCodedStream(bytesOf(file.second));
        entry.fileLength = static_cast<uint32_t>(file.second.size());
        const Bytes bytes = buildEntry(entry);
        archive.insert(archive.end(), bytes.begin(), bytes.end());
    }
    return archive;
}

DriverSettings parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    static std::string program = "nimbolt";
    argv.push_back(&program[0]);
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string textOf(const std::string& path) {
    const Bytes bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(FolderPaths, Switches) {
    const DriverSettings decode = parse({"d", "-r", "/L", "-Cout dir", "-y", "a.nbt", "x", "--", "p*", "--", "-q"});
    EXPECT_TRUE(decode.recursive);
    EXPECT_TRUE(decode.followFileLinks);
    EXPECT_EQ(decode.targetDirectory, "out dir");
    EXPECT_EQ(decode.overwriteAnswer, OverwriteAnswer::Yes);
    EXPECT_EQ(decode.fileArguments, (std::vector<std::string>{"a.nbt", "x"}));
    EXPECT_EQ(decode.chosenEntries, (std::vector<std::string>{"p*", "--", "-q"}));
    const DriverSettings encode = parse({"e", "-N", "a", "--", "b"});
    EXPECT_EQ(encode.overwriteAnswer, OverwriteAnswer::No);
    EXPECT_FALSE(encode.recursive);
    EXPECT_EQ(encode.fileArguments, (std::vector<std::string>{"a", "--", "b"}));
    EXPECT_TRUE(encode.chosenEntries.empty());
}

TEST(FolderPaths, SafeFolderPaths) {
    struct Case {
        std::string folder;
        bool safe;
    };
    const Case cases[] = {
        {"a", true},          {"a/b c/d", true},  {"na\xc3\xafve", true}, {"a\\b:c", true},
        {"", false},          {"/etc", false},    {"../x", false},        {"a/../../x", false},
        {"a//b", false},      {"a/", false},      {"./a", false},         {"a/.", false},
        {"..", false},        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeFolderPath(c.folder), c.safe) << c.folder;
}

TEST(FolderPaths, ChosenEntriesMatchPathsAndTheirFolders) {
    ChosenEntries chosen({"src", "*.txt", "doc/*/x?", "none"});
    struct Case {
        std::string path;
        bool chosen;
    };
    const Case cases[] = {
        {"src/a.c", true},     {"src/lib/b.c", true}, {"src", true},         {"srcx/a.c", false},
        {"notes.txt", true},   {"doc/a.txt", false},  {"doc/en/x1", true},   {"doc/en/sub/x1", false},
        {"doc/x1", false},     {"main.c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen.chooses(c.path), c.chosen) << c.path;
    EXPECT_EQ(chosen.unused(), std::vector<std::string>{"none"});
    ChosenEntries everything({});
    EXPECT_TRUE(everything.chooses("any/path"));
}

// -y and -n answer every question without reading standard input (the input
// "q" would be a user break); without them the piped answer counts.
TEST(Folders, StandingAnswersToOverwriteQuestions) {
    TempDir dir;
    writeFileBytes(dir.file("a.nbt"), storedArchive({{"f.txt", "new"}}));
    struct Case {
        std::string switches;
        std::string input;
        int exitCode;
        std::string after;
    };
    const Case cases[] = {
        {"-y", "q", 0, "new"}, {"-Y", "", 0, "new"}, {"-n", "q", 0, "old"}, {"/n", "", 0, "old"},
        {"", "y", 0, "new"},   {"", "n", 0, "old"},  {"", "q", 255, "old"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir.file("f.txt"), bytesOf("old"));
        const CommandResult result = runNimbolt("d " + c.switches + " a.nbt", dir.path, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.switches << " " << c.input << "\n" << result.output;
        EXPECT_EQ(textOf(dir.file("f.txt")), c.after) << c.switches << " " << c.input;
        EXPECT_EQ(contains(result.output, "overwrite?"), c.switches.empty()) << result.output;
    }
    // Encoding: an archive beside the file is replaced or kept the same way.
    writeFileBytes(dir.file("s.txt"), bytesOf("source"));
    writeFileBytes(dir.file("s.nbt"), storedArchive({{"s.txt", "older"}}));
    const Bytes before = readFileBytes(dir.file("s.nbt"));
    EXPECT_EQ(runNimbolt("e -m48 -n s.txt", dir.path, "y").exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("s.nbt")), before);
    EXPECT_EQ(runNimbolt("e -m48 -y s.txt", dir.path, "n").exitCode, 0);
    EXPECT_NE(readFileBytes(dir.file("s.nbt")), before);

    const CommandResult both = runNimbolt("d -y -n a.nbt", dir.path);
    EXPECT_EQ(both.exitCode, 255);
    EXPECT_TRUE(contains(both.output, "Error: can`t use -y and -n together!")) << both.output;
}

// -C restores into a folder (made with its parents when missing), never into the current one.
TEST(Folders, TargetFolder) {
    TempDir dir;
    writeFileBytes(dir.file("a.nbt"), storedArchive({{"one.txt", "1"}, {"two.txt", "22"}}));
    const CommandResult result = runNimbolt("d -Cout/deeper a.nbt", dir.path);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(textOf(dir.file("out/deeper/one.txt")), "1");
    EXPECT_EQ(textOf(dir.file("out/deeper/two.txt")), "22");
    EXPECT_FALSE(fileExists(dir.file("one.txt")));

    const CommandResult absolute = runNimbolt("d '-C" + dir.file("abs") + "' a.nbt", dir.path);
    ASSERT_EQ(absolute.exitCode, 0) << absolute.output;
    EXPECT_EQ(textOf(dir.file("abs/two.txt")), "22");

    writeFileBytes(dir.file("plain"), bytesOf("x"));
    const CommandResult onAFile = runNimbolt("d -Cplain a.nbt", dir.path);
    EXPECT_EQ(onAFile.exitCode, 255);
    EXPECT_TRUE(contains(onAFile.output, "Error: can`t open file plain")) << onAFile.output;
    const CommandResult empty = runNimbolt("d -C a.nbt", dir.path);
    EXPECT_EQ(empty.exitCode, 255);
    EXPECT_TRUE(contains(empty.output, "Error: missing folder name in '-C'!")) << empty.output;
}

// Names after "--" choose entries; the others are decoded and passed over,
// and a name that matched nothing is reported with exit status 1.
TEST(Folders, ChosenEntries) {
    TempDir dir;
    writeFileBytes(dir.file("a.nbt"), storedArchive({{"a.txt", "A"}, {"b.log", "B"}, {"c.txt", "C"}}));
    const CommandResult chosen = runNimbolt("d -Cout a.nbt -- '*.txt'", dir.path);
    ASSERT_EQ(chosen.exitCode, 0) << chosen.output;
    EXPECT_EQ(textOf(dir.file("out/a.txt")), "A");
    EXPECT_EQ(textOf(dir.file("out/c.txt")), "C");
    EXPECT_FALSE(fileExists(dir.file("out/b.log")));

    const CommandResult missing = runNimbolt("d -Cmore a.nbt -- b.log zz", dir.path);
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_TRUE(contains(missing.output, "nimbolt: zz: not in the archive\n")) << missing.output;
    EXPECT_FALSE(contains(missing.output, "nimbolt: b.log: not in the archive")) << missing.output;
    EXPECT_EQ(textOf(dir.file("more/b.log")), "B");
    EXPECT_FALSE(fileExists(dir.file("more/a.txt")));

    // When encoding, "--" after a file is a file pattern like any other argument.
    writeFileBytes(dir.file("--"), bytesOf("dashes"));
    EXPECT_EQ(runNimbolt("e -m48 -fdash.nbt a.nbt --", dir.path).exitCode, 0);
    const CommandResult dashes = runNimbolt("d -Cdash dash.nbt", dir.path);
    EXPECT_EQ(dashes.exitCode, 0) << dashes.output;
    EXPECT_EQ(textOf(dir.file("dash/--")), "dashes");
    EXPECT_EQ(readFileBytes(dir.file("dash/a.nbt")), readFileBytes(dir.file("a.nbt")));
}

// The walk: names in byte order, folders as they come, links to folders
// never followed (a loop ends nothing), links to files only with -L.
TEST(Folders, WalkOrderAndLinks) {
    TempDir dir;
    makeFolder(dir.file("t"));
    makeFolder(dir.file("t/b"));
    makeFolder(dir.file("t/b/deep"));
    writeFileBytes(dir.file("t/a.txt"), bytesOf("a"));
    writeFileBytes(dir.file("t/b/deep/z"), bytesOf("z"));
    writeFileBytes(dir.file("t/c"), bytesOf("c"));
    ASSERT_EQ(symlink("..", dir.file("t/b/up").c_str()), 0);
    ASSERT_EQ(symlink("../c", dir.file("t/b/to_c").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("t/dangling").c_str()), 0);

    const CommandResult plain = runNimbolt("e -m48 -r -fp.nbt t", dir.path);
    ASSERT_EQ(plain.exitCode, 1) << "links left out are skips: " << plain.output;
    const size_t a = plain.output.find("\na.txt: ");
    const size_t z = plain.output.find("\nz: ");
    const size_t c = plain.output.find("\nc: ");
    EXPECT_TRUE(a < z && z < c && c != std::string::npos) << plain.output;
    EXPECT_TRUE(contains(plain.output, "nimbolt: t/b/up: symbolic link to a folder, not followed\n")) << plain.output;
    EXPECT_TRUE(contains(plain.output, "nimbolt: t/b/to_c: symbolic link, skipped")) << plain.output;
    EXPECT_TRUE(contains(plain.output, "nimbolt: t/dangling: symbolic link to nothing, skipped\n")) << plain.output;
    EXPECT_FALSE(contains(plain.output, "to_c: ||")) << plain.output;

    const CommandResult linked = runNimbolt("e -m48 -r -L -fl.nbt t", dir.path);
    ASSERT_EQ(linked.exitCode, 1) << "the dangling link and the folder link are still left out: " << linked.output;
    EXPECT_TRUE(contains(linked.output, "\nto_c: ")) << linked.output;
    EXPECT_FALSE(contains(linked.output, "to_c: symbolic link")) << linked.output;

    // Without -r a folder argument adds nothing, as before, and is reported as skipped.
    const CommandResult flat = runNimbolt("e -m48 -ff.nbt t", dir.path);
    EXPECT_EQ(flat.exitCode, 1) << flat.output;
    EXPECT_TRUE(contains(flat.output, "nimbolt: t: is a directory, skipped\n")) << flat.output;
    EXPECT_FALSE(fileExists(dir.file("f.nbt")));
}
