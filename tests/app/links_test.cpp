// Every name of a tree through the nimbolt program: hard links stored once
// and restored as hard links, symbolic links kept as links (and refused when
// they would lead outside the restore folder), empty folders kept; nothing
// is ever written through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/files/link_files.h"
#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

void makeLink(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

void makeHardLink(const std::string& from, const std::string& path) {
    ASSERT_EQ(link(from.c_str(), path.c_str()), 0) << path;
}

std::string textOf(const std::string& path) {
    const Bytes bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every name below `root`: its type, a link's text and its path, sorted;
// with `stamps` also the mode and modification time of all but links.
std::string namesBelow(const std::string& root, bool stamps = false) {
    const std::string format = stamps ? "%y %l %p %m %T@\\n" : "%y %l %p\\n";
    return runCommand("((find . -mindepth 1 ! -type l -printf '" + format +
                          "'; find . -mindepth 1 -type l -printf '%y %l %p\\n') | LC_ALL=C sort)",
                      root)
        .output;
}

ino_t inodeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A hand-made entry `name` in `folder` with trick 0, the data stored and the trailer records `records` after 'K'.
Bytes handMade(const std::string& name, const std::string& folder, const std::string& data, const Bytes& records) {
    HandMadeEntry entry;
    entry.name = name;
    entry.trickBytes = {0};
    const Bytes checksum = checksumRecord(bytesOf(data));
    entry.trickBytes.insert(entry.trickBytes.end(), checksum.begin(), checksum.end());
    if (!folder.empty()) {
        const Bytes folderBytes = folderRecords(folder);
        entry.trickBytes.insert(entry.trickBytes.end(), folderBytes.begin(), folderBytes.end());
    }
    entry.trickBytes.insert(entry.trickBytes.end(), records.begin(), records.end());
    entry.dataStreams = storedCodedStream(bytesOf(data));
    entry.fileLength = static_cast<uint32_t>(data.size());
    return buildEntry(entry);
}

Bytes linkEntry(const std::string& name, const std::string& folder, const std::string& target) {
    return handMade(name, folder, target, {'L', 0});
}

Bytes hardLinkEntry(const std::string& name, const std::string& earlier) {
    Bytes record = {'H', static_cast<uint8_t>(earlier.size())};
    record.insert(record.end(), earlier.begin(), earlier.end());
    return handMade(name, "", "", record);
}

Bytes archiveOf(const std::vector<Bytes>& entries) {
    Bytes archive;
    for (const Bytes& entry : entries)
        archive.insert(archive.end(), entry.begin(), entry.end());
    return archive;
}

}  // namespace

TEST(LinkTargets, OnlyTargetsThatStayInsideAreSafe) {
    struct Case {
        std::string folder;
        std::string target;
        std::string problem;
    };
    const Case cases[] = {
        {"", "a", ""},
        {"", "a/b/c", ""},
        {"", "./a//b/", ""},
        {"t", "../x", ""},
        {"t/u", "../../x", ""},
        {"t/u", "../../x/y/z", ""},
        {"t/u", ".././../x", ""},
        {"", "..", "it leads out of the restore folder"},
        {"", "../x", "it leads out of the restore folder"},
        {"t", "../../x", "it leads out of the restore folder"},
        {"t/u", "../../../x", "it leads out of the restore folder"},
        {"t", "a/../x", "a \"..\" after a name"},
        {"t/u", "../a/../../x", "a \"..\" after a name"},
        {"t", "/etc/passwd", "an absolute target"},
        {"t", "/", "an absolute target"},
        {"t", "", "an empty target"},
        {"t", std::string("a\0b", 3), "a NUL byte in the target"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linkTargetProblem(c.folder, c.target), c.problem) << c.folder << " " << c.target;
}

// Item 1: a tree with hard links (in one folder and across folders, and a
// link to a file inside the tree with -L) keeps every name; in one archive
// each further name is a hard link entry without data, restored as a hard
// link; with -p or in archives of their own every name is a full copy.
TEST(Links, EveryNameOfAFileIsKept) {
    TempDir dir;
    makeFolder(dir.file("t"));
    makeFolder(dir.file("t/a"));
    makeFolder(dir.file("t/b"));
    writeFileBytes(dir.file("t/a/data"), randomBytes(5000, 3));
    writeFileBytes(dir.file("t/a/other"), bytesOf("another file"));
    makeHardLink(dir.file("t/a/data"), dir.file("t/a/same"));
    makeHardLink(dir.file("t/a/data"), dir.file("t/b/again"));
    makeLink("../a/other", dir.file("t/b/to_other"));

    const CommandResult encoded = runNimbolt("e -m48 -r -ft.nbt t", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "same: || (hard link to t/a/data) 0 -> ")) << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "again: || (hard link to t/a/data) 0 -> ")) << encoded.output;
    const CommandResult listed = runNimbolt("l t.nbt", dir.path);
    EXPECT_TRUE(contains(listed.output, " t/b/again (hard link to t/a/data)\n")) << listed.output;
    EXPECT_TRUE(contains(listed.output, " 5 entries\n")) << listed.output;
    const CommandResult restored = runNimbolt("d -Cout t.nbt", dir.path);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(runCommand("diff -r --no-dereference t out/t", dir.path).exitCode, 0);
    EXPECT_EQ(namesBelow(dir.file("out/t"), true), namesBelow(dir.file("t"), true));
    EXPECT_EQ(inodeOf(dir.file("out/t/a/same")), inodeOf(dir.file("out/t/a/data")));
    EXPECT_EQ(inodeOf(dir.file("out/t/b/again")), inodeOf(dir.file("out/t/a/data")));

    // -L: the link to a file inside the tree is stored as that file, here as a
    // hard link to its entry (it comes after it), so its data are kept once.
    const CommandResult followed = runNimbolt("e -m48 -r -L -ftl.nbt t", dir.path);
    ASSERT_EQ(followed.exitCode, 0) << followed.output;
    EXPECT_TRUE(contains(followed.output, "to_other: || (hard link to t/a/other) 0 -> ")) << followed.output;
    ASSERT_EQ(runNimbolt("d -Cfollowed tl.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(textOf(dir.file("followed/t/b/to_other")), "another file");
    EXPECT_EQ(inodeOf(dir.file("followed/t/b/to_other")), inodeOf(dir.file("followed/t/a/other")));

    // Named on the command line, into one archive: the same.
    ASSERT_EQ(runNimbolt("e -m48 -fflat.nbt t/a/data t/a/same", dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("d -Cflat flat.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("flat/same")), readFileBytes(dir.file("t/a/data")));
    EXPECT_EQ(inodeOf(dir.file("flat/same")), inodeOf(dir.file("flat/data")));

    // Without -f (an archive per file) and with -p (no trailer) every name is
    // a full copy; the same name twice is still stored once.
    const CommandResult own = runNimbolt("e -m48 t/a/data t/a/same t/a/./same", dir.path);
    ASSERT_EQ(own.exitCode, 0) << own.output;
    ASSERT_EQ(runNimbolt("d -Cown t/a/same.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("own/same")), readFileBytes(dir.file("t/a/data")));
    const CommandResult plain = runNimbolt("e -m48 -p -fp.nbt t/a/data t/a/same", dir.path);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_EQ(runNimbolt("d -Cplain p.nbt", dir.path).exitCode, 0);
    EXPECT_EQ(readFileBytes(dir.file("plain/same")), readFileBytes(dir.file("t/a/data")));
    EXPECT_NE(inodeOf(dir.file("plain/same")), inodeOf(dir.file("plain/data")));

    // A hard link chosen without the entry that holds its data is not
    // restored (nothing is written under its name), and says why.
    const CommandResult alone = runNimbolt("d -Calone t.nbt -- t/b/again", dir.path);
    EXPECT_EQ(alone.exitCode, 1) << alone.output;
    EXPECT_TRUE(contains(alone.output, "nimbolt: alone/t/b/again: not restored: a hard link to t/a/data, which this "
                                       "run did not restore\n"))
        << alone.output;
    EXPECT_FALSE(fileExists(dir.file("alone/t/b/again")));
    EXPECT_EQ(runNimbolt("d -Cboth t.nbt -- t/b/again t/a/data", dir.path).exitCode, 0);
    EXPECT_EQ(inodeOf(dir.file("both/t/b/again")), inodeOf(dir.file("both/t/a/data")));
}

// Item 2, and the round trip of everything together: hard links, links to
// files and folders inside and outside the tree (absolute ones outside, so
// that they point to the same place from the restored tree), a dangling link,
// a link loop, empty folders (one inside a folder that holds nothing else)
// come back identical with -k; without it the links that lead outside are
// refused and reported, and everything else still comes back.
TEST(Links, TreeWithLinksAndEmptyFoldersRoundTrips) {
    TempDir dir;
    const std::string t = dir.file("tree");
    makeFolder(dir.file("outside"));
    writeFileBytes(dir.file("outside/o.txt"), bytesOf("outside"));
    makeFolder(t);
    makeFolder(t + "/a");
    makeFolder(t + "/empty");
    makeFolder(t + "/b");
    makeFolder(t + "/b/holds only");
    makeFolder(t + "/b/holds only/deeper");
    writeFileBytes(t + "/a/f.txt", bytesOf("hello"));
    makeHardLink(t + "/a/f.txt", t + "/b/hard");
    makeLink("../a/f.txt", t + "/b/to_file");
    makeLink("a", t + "/to_folder");
    makeLink("..", t + "/a/loop");
    makeLink("nowhere", t + "/dangling");
    makeLink(dir.file("outside/o.txt"), t + "/out_file");
    makeLink(dir.file("outside"), t + "/out_folder");
    chmod((t + "/empty").c_str(), 0700);
    ASSERT_EQ(system(("touch -h -d '2001-02-03 04:05:06.5 UTC' '" + t + "/empty' '" + t + "/b/to_file' '" + t +
                      "/b/holds only/deeper'")
                         .c_str()),
              0);

    const CommandResult encoded = runNimbolt("e -m48 -r -ftree.nbt tree", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << "nothing is left out: " << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "to_folder: || (symbolic link to a) ")) << encoded.output;
    EXPECT_TRUE(contains(encoded.output, "empty: || (folder) ")) << encoded.output;
    const CommandResult listed = runNimbolt("l tree.nbt", dir.path);
    EXPECT_TRUE(contains(listed.output, " tree/b/to_file -> ../a/f.txt\n")) << listed.output;
    EXPECT_TRUE(contains(listed.output, " tree/empty/\n")) << listed.output;
    EXPECT_TRUE(contains(listed.output, " tree/b/holds only/deeper/\n")) << listed.output;
    EXPECT_FALSE(contains(listed.output, " tree/b/holds only/\n")) << "made for the folder below it: " << listed.output;
    // What a decoder that knows nothing of these records restores: the link's
    // text as a small file, an empty file for a hard link or a folder.
    EXPECT_TRUE(contains(listed.output, "\n           10 ")) << listed.output;  // ../a/f.txt
    const CommandResult tested = runNimbolt("t tree.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "\ntree/a/loop -> ..: OK\n")) << tested.output;

    const CommandResult all = runNimbolt("d -k -Call tree.nbt", dir.path);
    ASSERT_EQ(all.exitCode, 0) << all.output;
    const CommandResult diff = runCommand("diff -r --no-dereference tree all/tree", dir.path);
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    EXPECT_EQ(namesBelow(dir.file("all/tree"), true), namesBelow(t, true));
    EXPECT_TRUE(contains(namesBelow(t, true), "d  ./empty 700 981173106.5000000000\n")) << namesBelow(t, true);
    EXPECT_EQ(inodeOf(dir.file("all/tree/b/hard")), inodeOf(dir.file("all/tree/a/f.txt")));
    EXPECT_EQ(runCommand("stat -c %Y all/tree/b/to_file", dir.path).output, "981173106\n");

    const CommandResult inside = runNimbolt("d -Cinside tree.nbt", dir.path);
    EXPECT_EQ(inside.exitCode, 1) << inside.output;
    for (const char* name : {"out_file", "out_folder"}) {
        EXPECT_TRUE(contains(inside.output, std::string("nimbolt: inside/tree/") + name + ": symbolic link to " +
                                                dir.file("outside") + ""))
            << inside.output;
        EXPECT_FALSE(fileExists(dir.file(std::string("inside/tree/") + name)));
    }
    EXPECT_TRUE(contains(inside.output, "not restored: an absolute target (-k restores it)\n")) << inside.output;
    std::string expected = namesBelow(t);
    for (const char* gone : {"out_file", "out_folder"}) {
        const size_t at = expected.find(std::string(" ./") + gone + "\n");
        ASSERT_NE(at, std::string::npos);
        const size_t start = expected.rfind('\n', at) + 1;
        expected.erase(start, at + std::string(" ./").size() + std::string(gone).size() + 1 - start);
    }
    EXPECT_EQ(namesBelow(dir.file("inside/tree")), expected);

    // d -d keeps an archive of which a link was refused.
    EXPECT_EQ(runNimbolt("d -d -Cagain tree.nbt", dir.path).exitCode, 1);
    EXPECT_TRUE(fileExists(dir.file("tree.nbt")));
}

// Hostile archives: link targets that lead outside are refused, a file
// stored "through" a link restored before is refused, a file of a link's
// name replaces the link instead of writing through it, and hard links name
// only files that this restore wrote.
TEST(Links, HostileLinksAreRefused) {
    TempDir dir;
    makeFolder(dir.file("out"));
    makeFolder(dir.file("victim"));
    writeFileBytes(dir.file("victim/file"), bytesOf("precious"));
    struct Refused {
        std::string folder;
        std::string target;
        std::string reason;
    };
    const Refused refused[] = {
        {"", "/etc/passwd", "an absolute target"},
        {"", dir.file("victim/file"), "an absolute target"},
        {"", "..", "it leads out of the restore folder"},
        {"a", "../../victim/file", "it leads out of the restore folder"},
        {"a/b", "../x/../../../victim", "a \"..\" after a name"},
    };
    for (const Refused& c : refused) {
        writeFileBytes(dir.file("h.nbt"), archiveOf({linkEntry("evil", c.folder, c.target)}));
        const CommandResult result = runNimbolt("d -Cout h.nbt", dir.path);
        EXPECT_EQ(result.exitCode, 1) << c.target << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, "not restored: " + c.reason + " (-k restores it)\n")) << result.output;
        const std::string where = c.folder.empty() ? "out/evil" : "out/" + c.folder + "/evil";
        EXPECT_FALSE(fileExists(dir.file(where))) << where;
    }

    // A link, then a file stored below it: the file is never written through the link.
    const std::string victim = dir.file("victim");
    for (const std::string& switches : {std::string(""), std::string("-k")}) {
        SCOPED_TRACE(switches);
        runCommand("rm -rf out && mkdir -p out/real", dir.path);
        writeFileBytes(dir.file("h.nbt"), archiveOf({linkEntry("sub", "", "real"), linkEntry("far", "", victim),
                                                     handMade("f.txt", "sub", "evil", {})}));
        const CommandResult through = runNimbolt("d " + switches + " -Cout h.nbt", dir.path);
        EXPECT_EQ(through.exitCode, 255) << through.output;
        EXPECT_TRUE(contains(through.output, "folder out/sub is a symbolic link")) << through.output;
        EXPECT_FALSE(fileExists(dir.file("out/real/f.txt")));
        // Refused, the link leaves the name to a folder of its own; made (-k), it stops the file.
        writeFileBytes(dir.file("h.nbt"), archiveOf({linkEntry("far", "", victim), handMade("x", "far", "evil", {})}));
        EXPECT_EQ(runNimbolt("d " + switches + " -y -Cout h.nbt", dir.path).exitCode, switches.empty() ? 1 : 255);
        EXPECT_FALSE(fileExists(dir.file("victim/x")));
        // A file of the link's own name replaces the link.
        writeFileBytes(dir.file("h.nbt"),
                       archiveOf({linkEntry("file", "", victim + "/file"), handMade("file", "", "evil", {})}));
        const CommandResult replaced = runNimbolt("d " + switches + " -y -Cout h.nbt", dir.path);
        EXPECT_EQ(replaced.exitCode, switches.empty() ? 1 : 0) << replaced.output;
        EXPECT_EQ(textOf(dir.file("out/file")), "evil");
        EXPECT_EQ(textOf(dir.file("victim/file")), "precious");
    }

    // Hard links: to a path no entry of this restore wrote (a file that
    // exists there is not enough), to an unsafe path, and entries whose data
    // contradict their kind.
    runCommand("rm -rf out && mkdir out && echo old > out/there", dir.path);
    writeFileBytes(dir.file("h.nbt"), archiveOf({hardLinkEntry("copy", "there")}));
    const CommandResult unknown = runNimbolt("d -Cout h.nbt", dir.path);
    EXPECT_EQ(unknown.exitCode, 1) << unknown.output;
    EXPECT_TRUE(contains(unknown.output, "a hard link to there, which this run did not restore")) << unknown.output;
    EXPECT_FALSE(fileExists(dir.file("out/copy")));
    struct Damaged {
        Bytes entry;
        std::string message;
    };
    const Damaged damaged[] = {
        {hardLinkEntry("copy", "../victim/file"), "a hard link to the unsafe path \"../victim/file\""},
        {hardLinkEntry("copy", "/etc/passwd"), "a hard link to the unsafe path \"/etc/passwd\""},
        {handMade("copy", "", "data", {'H', 5, 't', 'h', 'e', 'r', 'e'}), "a hard link entry with data"},
        {handMade("folder", "", "data", {'F', 0}), "a folder entry with data"},
        {handMade("link", "", "", {'L', 0}), "a symbolic link without a target"},
        {handMade("link", "", std::string("a\0b", 3), {'L', 0}), "a NUL byte in a symbolic link's target"},
    };
    for (const Damaged& c : damaged) {
        writeFileBytes(dir.file("h.nbt"), archiveOf({c.entry}));
        const CommandResult result = runNimbolt("d -Cout h.nbt", dir.path);
        EXPECT_EQ(result.exitCode, 255) << result.output;
        EXPECT_TRUE(contains(result.output, "h.nbt: entry 1 (")) << result.output;
        EXPECT_TRUE(contains(result.output, "): read/write for file h.nbt: damaged archive (" + c.message + ")!"))
            << result.output;
        const CommandResult tested = runNimbolt("t h.nbt", dir.path);
        EXPECT_NE(tested.exitCode, 0);
        EXPECT_TRUE(contains(tested.output, c.message)) << tested.output;
    }
    EXPECT_EQ(runCommand("ls out", dir.path).output, "there\n");
    EXPECT_EQ(textOf(dir.file("victim/file")), "precious");
}

// e -d: a link's name goes once its entry is verified, never the file it
// points to; hard links go name by name; folders stay.
TEST(Links, DeleteAfterRemovesNamesNotTargets) {
    TempDir dir;
    makeFolder(dir.file("t"));
    makeFolder(dir.file("t/empty"));
    writeFileBytes(dir.file("kept.txt"), bytesOf("outside the tree"));
    writeFileBytes(dir.file("t/f"), bytesOf("inside"));
    makeHardLink(dir.file("t/f"), dir.file("t/g"));
    makeLink(dir.file("kept.txt"), dir.file("t/to_kept"));
    makeLink("f", dir.file("t/to_f"));
    const CommandResult deleted = runNimbolt("e -m48 -d -r -ft.nbt t", dir.path);
    ASSERT_EQ(deleted.exitCode, 0) << deleted.output;
    EXPECT_EQ(textOf(dir.file("kept.txt")), "outside the tree");
    EXPECT_EQ(namesBelow(dir.file("t")), "d  ./empty\n");
    const CommandResult restored = runNimbolt("d -k -Cout t.nbt", dir.path);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(textOf(dir.file("out/t/g")), "inside");
    EXPECT_EQ(textOf(dir.file("out/t/to_f")), "inside");
    EXPECT_EQ(textOf(dir.file("out/t/to_kept")), "outside the tree");
}
