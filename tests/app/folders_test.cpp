// Folders through the nimbolt program: -r walks, stored folders and their
// safety, -C targets, chosen entries, and the -y / -n answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/run/chosen_entries.h"
#include "app/cli/command_line.h"
#include "app/files/platform_files.h"
#include "app/files/safe_path.h"
#include "tests/support/test_support.h"

namespace {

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
        {"notes.txt", true},   {"doc/a.txt", true},   {"doc/en/x1", true},   {"doc/en/sub/x1", false},
        {"doc/x1", false},     {"main.c", false},     {"a/b/notes.txt", true},
        {"a/src/b.c", false},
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

    // -d deletes an archive only when every entry was chosen and restored.
    const CommandResult partly = runNimbolt("d -d -Cpart a.nbt -- a.txt", dir.path);
    EXPECT_EQ(partly.exitCode, 0) << partly.output;
    EXPECT_TRUE(fileExists(dir.file("a.nbt")));
    writeFileBytes(dir.file("copy.nbt"), readFileBytes(dir.file("a.nbt")));
    EXPECT_EQ(runNimbolt("d -d -Cwhole copy.nbt -- '*'", dir.path).exitCode, 0);
    EXPECT_FALSE(fileExists(dir.file("copy.nbt")));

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

    // Links are kept as links, never followed into a folder.
    const CommandResult plain = runNimbolt("e -m48 -r -fp.nbt t", dir.path);
    ASSERT_EQ(plain.exitCode, 0) << "links are kept: " << plain.output;
    const size_t a = plain.output.find("\nt/a.txt: ");
    const size_t z = plain.output.find("\nt/b/deep/z: ");
    const size_t c = plain.output.find("\nt/c: ");
    EXPECT_TRUE(a < z && z < c && c != std::string::npos) << plain.output;
    EXPECT_TRUE(contains(plain.output, "\nt/b/up: || (symbolic link to ..) ")) << plain.output;
    EXPECT_TRUE(contains(plain.output, "\nt/b/to_c: || (symbolic link to ../c) ")) << plain.output;
    EXPECT_TRUE(contains(plain.output, "\nt/dangling: || (symbolic link to nowhere) ")) << plain.output;
    EXPECT_FALSE(contains(plain.output, "nimbolt: t/")) << plain.output;

    const CommandResult linked = runNimbolt("e -m48 -r -L -fl.nbt t", dir.path);
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    EXPECT_TRUE(contains(linked.output, "\nt/b/to_c: || 1 -> ")) << "stored as the file: " << linked.output;
    EXPECT_TRUE(contains(linked.output, "\nt/b/up: || (symbolic link to ..) ")) << linked.output;
    EXPECT_TRUE(contains(linked.output, "\nt/dangling: || (symbolic link to nowhere) ")) << linked.output;

    // -p leaves the trailer out, and the folders and links with it: said once,
    // and the links are left out as skips.
    const CommandResult plainEntries = runNimbolt("e -m48 -r -p -fpp.nbt t/b", dir.path);
    EXPECT_TRUE(contains(plainEntries.output, "nimbolt: -p: entries without a trailer keep no folders"))
        << plainEntries.output;
    EXPECT_EQ(plainEntries.exitCode, 1) << plainEntries.output;
    EXPECT_TRUE(contains(plainEntries.output, "nimbolt: t/b/up: symbolic link to a folder, not followed\n"))
        << plainEntries.output;
    EXPECT_TRUE(contains(plainEntries.output, "nimbolt: t/b/to_c: symbolic link, skipped")) << plainEntries.output;
    ASSERT_EQ(runNimbolt("d -Cpp pp.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(textOf(dir.file("pp/z")), "z");

    // Without -r a folder argument adds nothing, as before, and is reported as skipped.
    const CommandResult flat = runNimbolt("e -m48 -ff.nbt t", dir.path);
    EXPECT_EQ(flat.exitCode, 1) << flat.output;
    EXPECT_TRUE(contains(flat.output, "nimbolt: t: is a directory, skipped\n")) << flat.output;
    EXPECT_FALSE(fileExists(dir.file("f.nbt")));
}

namespace {

// The entry of a stored file "f.txt" whose trailer holds the folder `folder`.
Bytes entryInFolder(const std::string& folder, const std::string& name = "f.txt", const std::string& data = "evil") {
    HandMadeEntry entry;
    entry.name = name;
    entry.trickBytes = {0};
    const Bytes checksum = checksumRecord(bytesOf(data));
    const Bytes folderBytes = folderRecords(folder);
    entry.trickBytes.insert(entry.trickBytes.end(), checksum.begin(), checksum.end());
    entry.trickBytes.insert(entry.trickBytes.end(), folderBytes.begin(), folderBytes.end());
    entry.dataStreams = storedCodedStream(bytesOf(data));
    entry.fileLength = static_cast<uint32_t>(data.size());
    return buildEntry(entry);
}

// Every path below `root` with its mode and modification time (nanoseconds), one per line, sorted.
std::string stampsBelow(const std::string& root) {
    const CommandResult listing =
        runCommand("(find . -mindepth 1 ! -name loop -printf '%p %y %m %T@\\n' | LC_ALL=C sort)", root);
    return listing.output;
}

// Everything below `root`, sorted: what a refused archive must leave unchanged.
std::string namesBelow(const std::string& root) {
    return runCommand("(find . | LC_ALL=C sort)", root).output;
}

void setTime(const std::string& path, const std::string& when) {
    ASSERT_EQ(system(("touch -h -d '" + when + "' '" + path + "'").c_str()), 0) << path;
}

}  // namespace

// A tree with nested folders (one holding only a folder), empty files, a file
// and a folder of the same name at different depths, names with spaces and
// UTF-8, odd modes, a read-only folder and a link loop comes back identical
// below -C, folder modes and times included.
// With -r the entry lines of e and d (and of a piece run) named the bare file
// ("x.txt: ||"), so that two files of one name in different folders looked
// alike: they show the stored path now.
TEST(Folders, EntryLinesShowTheStoredPath) {
    TempDir dir;
    makeFolder(dir.file("tree"));
    makeFolder(dir.file("tree/sub"));
    writeFileBytes(dir.file("tree/sub/x.txt"), bytesOf("below\n"));
    writeFileBytes(dir.file("tree/x.txt"), bytesOf("above\n"));
    const struct {
        const char* command;
        const char* directory;
        std::vector<std::string> lines;  // the starts of lines the output must have
    } cases[] = {
        {"e -m48 -r -ft.nbt tree", "", {"\ntree/sub/x.txt: || 6 -> ", "\ntree/x.txt: || 6 -> "}},
        {"e -m48 -r -s1 -fs.nbt tree", "", {"\ntree/sub/x.txt: 6 -> ", "\ntree/x.txt: 6 -> "}},
        {"d ../t.nbt", "out", {"\ntree/sub/x.txt: || ", "\ntree/x.txt: || "}},
        {"t t.nbt", "", {"\ntree/sub/x.txt: OK\n", "\ntree/x.txt: OK\n"}},
    };
    makeFolder(dir.file("out"));
    for (const auto& c : cases) {
        const CommandResult result = runNimbolt(c.command, dir.file(c.directory));
        EXPECT_EQ(result.exitCode, 0) << c.command << "\n" << result.output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(result.output, line)) << c.command << ": " << line << "\n" << result.output;
        EXPECT_FALSE(contains(result.output, "\nx.txt")) << c.command << "\n" << result.output;
    }
}

TEST(Folders, TreeRoundTrip) {
    TempDir dir;
    const std::string t = dir.file("tree");
    makeFolder(t);
    makeFolder(t + "/a");
    makeFolder(t + "/a/only folders");
    makeFolder(t + "/a/only folders/x");
    makeFolder(t + "/sp ace \xc3\xbc");
    writeFileBytes(t + "/x", bytesOf("file x at the top"));
    writeFileBytes(t + "/a/only folders/x/inner.txt", bytesOf("inside the folder x"));
    writeFileBytes(t + "/a/empty", {});
    writeFileBytes(t + "/a/script", bytesOf("#!/bin/sh\necho hi\n"));
    writeFileBytes(t + "/sp ace \xc3\xbc/na\xc3\xafve \xe2\x82\xac.txt", randomBytes(3000, 7));
    writeFileBytes(t + "/sp ace \xc3\xbc/secret", bytesOf("private"));
    ASSERT_EQ(symlink("..", (t + "/a/loop").c_str()), 0);
    chmod((t + "/a/script").c_str(), 0755);
    chmod((t + "/sp ace \xc3\xbc/secret").c_str(), 0600);
    setTime(t + "/x", "1969-07-20 20:17:40.123456789 UTC");
    setTime(t + "/a/only folders/x", "2001-02-03 04:05:06.5 UTC");
    setTime(t + "/a/only folders", "2002-02-03 04:05:06.25 UTC");
    setTime(t + "/a", "2003-02-03 04:05:06 UTC");
    setTime(t + "/sp ace \xc3\xbc", "2004-02-03 04:05:06.000000001 UTC");
    setTime(t, "2005-02-03 04:05:06 UTC");
    chmod((t + "/a").c_str(), 0750);
    chmod((t + "/sp ace \xc3\xbc").c_str(), 0555);  // read-only: its contents must go in first

    const CommandResult encoded = runNimbolt("e -m48 -r -ftree.nbt tree", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << "the link loop is kept as a link: " << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "\ntree/a/loop: || (symbolic link to ..) ")) << encoded.output;
    // t and l show each entry under its stored path.
    const CommandResult tested = runNimbolt("t tree.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "\ntree/a/only folders/x/inner.txt: OK\n")) << tested.output;
    EXPECT_TRUE(contains(runNimbolt("l tree.nbt", dir.path).output, " tree/x\n"));
    const CommandResult decoded = runNimbolt("d -Cout tree.nbt", dir.path);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;

    const CommandResult diff = runCommand("diff -r -x loop tree out/tree", dir.path);
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    const std::string stamps = stampsBelow(t);
    EXPECT_TRUE(contains(stamps, "./a/only folders/x d 755 981173106.5000000000\n")) << stamps;
    EXPECT_EQ(stampsBelow(dir.file("out/tree")), stamps);
    EXPECT_FALSE(fileExists(dir.file("out/x")));  // nothing restored flat

    // "-r ." stores the paths inside the current folder.
    const CommandResult here = runNimbolt("e -m48 -r -f../here.nbt .", t);
    ASSERT_EQ(here.exitCode, 0) << here.output;
    ASSERT_EQ(runNimbolt("d -Chere here.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(runCommand("diff -r -x loop tree here", dir.path).exitCode, 0);
    chmod((t + "/sp ace \xc3\xbc").c_str(), 0755);  // so that the temporary folder can be removed
    chmod(dir.file("out/tree/sp ace \xc3\xbc").c_str(), 0755);
    chmod(dir.file("here/sp ace \xc3\xbc").c_str(), 0755);
}

// Stored folders that are absolute, climb out, have empty or dot components
// or a NUL byte are refused as damage, and nothing is written anywhere.
TEST(Folders, HostileFoldersAreRefused) {
    TempDir dir;
    makeFolder(dir.file("out"));
    const std::string folders[] = {"/etc", "../x", "a/../../x", "a//b", "a/", "./a", "a/.", "..", "",
                                   std::string("a\0b", 3), dir.file("abs")};
    const std::string before = namesBelow(dir.path);
    for (const std::string& folder : folders) {
        writeFileBytes(dir.file("h.nbt"), entryInFolder(folder));
        const CommandResult result = runNimbolt("d -Cout h.nbt", dir.path);
        EXPECT_EQ(result.exitCode, 255) << folder << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, "Error: h.nbt: entry 1 (")) << result.output;
        EXPECT_TRUE(contains(result.output, "): unsafe folder \"")) << result.output;
        std::remove(dir.file("h.nbt").c_str());
        EXPECT_EQ(namesBelow(dir.path), before) << folder;
    }
}

// A target tree in which a component is a symbolic link to a folder outside,
// or a file, is refused before anything is written.
TEST(Folders, LinksInTheTargetTreeAreNotFollowed) {
    TempDir dir;
    makeFolder(dir.file("outside"));
    makeFolder(dir.file("out"));
    makeFolder(dir.file("out/real"));
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("out/real/link").c_str()), 0);
    writeFileBytes(dir.file("out/plain"), bytesOf("a file"));
    const std::string before = namesBelow(dir.path);
    struct Case {
        std::string folder;
        std::string message;
    };
    const Case cases[] = {
        {"real/link", "folder out/real/link is a symbolic link"},
        {"real/link/deeper", "folder out/real/link is a symbolic link"},
        {"plain/x", "folder out/plain is not a folder"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir.file("l.nbt"), entryInFolder(c.folder));
        const CommandResult result = runNimbolt("d -Cout l.nbt", dir.path);
        EXPECT_EQ(result.exitCode, 255) << c.folder << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        std::remove(dir.file("l.nbt").c_str());
        EXPECT_EQ(namesBelow(dir.path), before) << c.folder;
    }
    // The same folder as a real one is fine.
    writeFileBytes(dir.file("ok.nbt"), entryInFolder("real/new folder", "f.txt", "fine"));
    ASSERT_EQ(runNimbolt("d -Cout ok.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(textOf(dir.file("out/real/new folder/f.txt")), "fine");
}

// Chosen entries by stored path: a folder chooses everything below it.
TEST(Folders, ChosenEntriesByFolder) {
    TempDir dir;
    Bytes archive;
    for (const Bytes& entry : {entryInFolder("p/src", "main.c", "m"), entryInFolder("p/src/lib", "util.c", "u"),
                               entryInFolder("p/doc", "main.c", "d"), entryInFolder("p", "top.txt", "t")})
        archive.insert(archive.end(), entry.begin(), entry.end());
    writeFileBytes(dir.file("c.nbt"), archive);
    const CommandResult result = runNimbolt("d -Cout c.nbt -- p/src 'p/*.txt'", dir.path);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(namesBelow(dir.file("out")),
              ".\n./p\n./p/src\n./p/src/lib\n./p/src/lib/util.c\n./p/src/main.c\n./p/top.txt\n");
    // Without folders in the way, same-named files of other folders stay apart.
    ASSERT_EQ(runNimbolt("d -Call c.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(textOf(dir.file("all/p/doc/main.c")), "d");
    EXPECT_EQ(textOf(dir.file("all/p/src/main.c")), "m");
    // Folders without a stored stamp get the usual mode of new folders.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(dir.file("all/p/src/lib").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);
}

// A folder path too long for its record: the file is stored flat, with a
// warning (not a skip), and restores into the target itself.
TEST(Folders, LongFolderPathsAreStoredFlat) {
    TempDir dir;
    std::string path = dir.file("long");
    makeFolder(path);
    for (int level = 0; level < 5; ++level) {
        path += "/" + std::string(60, static_cast<char>('a' + level));
        makeFolder(path);
    }
    writeFileBytes(path + "/deep.txt", bytesOf("deep"));
    writeFileBytes(dir.file("long/near.txt"), bytesOf("near"));
    const CommandResult encoded = runNimbolt("e -m48 -r -flong.nbt long", dir.path);
    EXPECT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "/deep.txt: folder path longer than 255 bytes, stored without it\n"))
        << encoded.output;
    ASSERT_EQ(runNimbolt("d -Cout long.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(textOf(dir.file("out/deep.txt")), "deep");
    EXPECT_EQ(textOf(dir.file("out/long/near.txt")), "near");
}

// Archives restored at once by several workers make the same folders without stepping on each other.
TEST(Folders, ArchivesInParallelShareFolders) {
    TempDir dir;
    std::string names;
    for (int a = 0; a < 6; ++a) {
        Bytes archive;
        for (int f = 0; f < 4; ++f) {
            const Bytes entry = entryInFolder("p/q/r" + std::to_string(f), "file" + std::to_string(a), "data");
            archive.insert(archive.end(), entry.begin(), entry.end());
        }
        writeFileBytes(dir.file("a" + std::to_string(a) + ".nbt"), archive);
        names += " a" + std::to_string(a) + ".nbt";
    }
    const CommandResult result = runNimbolt("d -j6 -Cout" + names, dir.path);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(runCommand("(find out -type f | wc -l)", dir.path).output, "24\n");
}
