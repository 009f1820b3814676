// Parallel coding end to end: any number of workers writes the same archives and
// the same console as one, failures cut back exactly as in a serial run, prompts
// keep their order, and -a keeps the smallest candidate.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

const char* const kWorkerCounts[] = {"-j1", "-j4", "-j16"};

// The console with the run's time taken out of its closing line, the one
// thing that differs from run to run.
std::string withoutTime(std::string output) {
    const size_t at = output.rfind(" in ");
    if (at != std::string::npos && output.size() > at + 4 && output.compare(output.size() - 3, 3, " s\n") == 0)
        output.erase(at);
    return output;
}

// The 20 smallest non-empty corpus files: every kind of data, a few seconds of coding.
std::vector<std::string> batchOfCorpusFiles() {
    std::vector<std::pair<uint64_t, std::string>> sized;
    for (const std::string& name : corpusFiles()) {
        struct stat info;
        if (stat((corpusDir() + "/" + name).c_str(), &info) == 0 && info.st_size > 0 &&
            name.find(".md") == std::string::npos && name != "SHA256SUMS")
            sized.emplace_back(static_cast<uint64_t>(info.st_size), name);
    }
    std::sort(sized.begin(), sized.end());
    std::vector<std::string> names;
    for (size_t i = 0; i < sized.size() && names.size() < 20; ++i)
        names.push_back(sized[i].second);
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string line;
    for (const std::string& name : names)
        line += " '" + name + "'";
    return line;
}

// Every file of `dir` gets one fixed time, so that runs in different directories compare byte for byte.
void fixTimes(const TempDir& dir) {
    ASSERT_EQ(runCommand("touch -d '2020-01-02 03:04:06 UTC' *", dir.path).exitCode, 0);
}

// Copies the named corpus files into `dir`.
void copyCorpusFiles(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        writeFileBytes(dir.file(name), readFileBytes(corpusDir() + "/" + name));
    fixTimes(dir);
}

// Every file of `dir` with the extension .nbt, by name.
std::map<std::string, Bytes> archivesIn(const TempDir& dir, const std::vector<std::string>& names) {
    std::map<std::string, Bytes> archives;
    for (const std::string& name : names) {
        const size_t dot = name.rfind('.');
        const std::string archive = (dot == std::string::npos ? name : name.substr(0, dot)) + ".nbt";
        if (fileExists(dir.file(archive)))
            archives[archive] = readFileBytes(dir.file(archive));
    }
    if (fileExists(dir.file("all.nbt")))
        archives["all.nbt"] = readFileBytes(dir.file("all.nbt"));
    return archives;
}

struct RunOutcome {
    int exitCode;
    std::string output;
    std::map<std::string, Bytes> archives;
};

// Runs one encoding in a fresh directory holding `names` (and `extra` files).
RunOutcome encodeIn(const std::string& switches, const std::vector<std::string>& names,
                    const std::map<std::string, Bytes>& extra = {}) {
    TempDir dir;
    copyCorpusFiles(dir, names);
    std::vector<std::string> all = names;
    for (const auto& file : extra) {
        writeFileBytes(dir.file(file.first), file.second);
        all.push_back(file.first);
    }
    fixTimes(dir);
    std::sort(all.begin(), all.end());
    const CommandResult result = runNimbolt("e -m48 " + switches + joined(all), dir.path);
    return {result.exitCode, result.output, archivesIn(dir, all)};
}

}  // namespace

TEST(ParallelCoding, AnyNumberOfWorkersWritesTheSameArchives) {
    REQUIRE_CORPUS();
    const std::vector<std::string> names = batchOfCorpusFiles();
    ASSERT_EQ(names.size(), 20u);
    const char* const settings[] = {"-fall.nbt", "-fall.nbt -t2", "-fall.nbt -t4", "", "-t4"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        const RunOutcome serial = encodeIn(std::string("-j1 ") + setting, names);
        ASSERT_EQ(serial.exitCode, 0) << serial.output;
        EXPECT_EQ(serial.archives.size(), std::string(setting).find("-f") == 0 ? 1u : 20u);
        for (const char* workers : {"-j4", "-j16"}) {
            const RunOutcome parallel = encodeIn(std::string(workers) + " " + setting, names);
            EXPECT_EQ(parallel.exitCode, 0) << workers;
            EXPECT_EQ(withoutTime(parallel.output), withoutTime(serial.output)) << workers;
            EXPECT_TRUE(parallel.archives == serial.archives) << workers;
        }
    }
}

TEST(ParallelCoding, AFailureMidwayCutsBackAsInASerialRun) {
    REQUIRE_CORPUS();
    const std::vector<std::string> names = batchOfCorpusFiles();
    // Empty files always get trick 0, so an unknown trick fails only at the
    // first file with data: "04-..." comes after four good entries.
    std::map<std::string, Bytes> empties;
    for (const char* name : {"00-empty", "01-empty", "02-empty", "03-empty"})
        empties[name] = Bytes{};
    for (const char* archive : {"-fall.nbt ", ""}) {
        SCOPED_TRACE(archive);
        std::vector<RunOutcome> outcomes;
        for (const char* workers : kWorkerCounts)
            outcomes.push_back(encodeIn(std::string(workers) + " -t6 " + archive, names, empties));
        EXPECT_EQ(outcomes[0].exitCode, 255);
        EXPECT_TRUE(contains(outcomes[0].output, "Error: unknown trick 6 (valid: 0, ")) << outcomes[0].output;
        if (std::string(archive).empty())
            EXPECT_EQ(outcomes[0].archives.size(), 4u);  // the empty files' archives, none for the failure
        else
            EXPECT_EQ(outcomes[0].archives.size(), 1u);
        for (size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].exitCode, outcomes[0].exitCode) << kWorkerCounts[i];
            EXPECT_EQ(withoutTime(outcomes[i].output), withoutTime(outcomes[0].output)) << kWorkerCounts[i];
            EXPECT_TRUE(outcomes[i].archives == outcomes[0].archives) << kWorkerCounts[i];
        }
    }
}

TEST(ParallelCoding, ParallelDecodingRestoresEveryArchive) {
    REQUIRE_CORPUS();
    const std::vector<std::string> names = batchOfCorpusFiles();
    TempDir dir;
    copyCorpusFiles(dir, names);
    ASSERT_EQ(runNimbolt("e -m48 -j4" + joined(names), dir.path).exitCode, 0);
    std::vector<std::string> archives;
    for (const auto& archive : archivesIn(dir, names))
        archives.push_back(dir.file(archive.first));
    ASSERT_EQ(archives.size(), names.size());
    std::string serialOutput;
    for (const char* workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        TempDir out;
        const CommandResult result = runNimbolt(std::string("d ") + workers + joined(archives), out.path);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const std::string& name : names)
            EXPECT_EQ(readFileBytes(out.file(name)), readFileBytes(dir.file(name))) << name;
        if (serialOutput.empty())
            serialOutput = result.output;
        EXPECT_EQ(withoutTime(result.output), withoutTime(serialOutput));
    }
}

TEST(ParallelCoding, OverwriteQuestionsComeInFileOrder) {
    TempDir dir;
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (const std::string& name : names) {
        writeFileBytes(dir.file(name), bytesOf("contents of " + name + "\n"));
        writeFileBytes(dir.file(name.substr(0, 1) + ".nbt"), bytesOf("old"));
    }
    const CommandResult encoded = runNimbolt("e -m48 -j4" + joined(names), dir.path, "ynyn");
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    size_t at = 0;
    for (const char* archive : {"a.nbt already", "b.nbt already", "c.nbt already", "d.nbt already"}) {
        const size_t found = encoded.output.find(archive, at);
        ASSERT_NE(found, std::string::npos) << archive << " in " << encoded.output;
        at = found;
    }
    EXPECT_NE(readFileBytes(dir.file("a.nbt")), bytesOf("old"));
    EXPECT_EQ(readFileBytes(dir.file("b.nbt")), bytesOf("old"));
    EXPECT_NE(readFileBytes(dir.file("c.nbt")), bytesOf("old"));
    EXPECT_EQ(readFileBytes(dir.file("d.nbt")), bytesOf("old"));

    // Restoring a.nbt and c.nbt at once over existing files: the questions come in archive order.
    TempDir out;
    writeFileBytes(out.file("a.txt"), bytesOf("old a"));
    writeFileBytes(out.file("c.txt"), bytesOf("old c"));
    const CommandResult decoded =
        runNimbolt("d -j4 '" + dir.file("a.nbt") + "' '" + dir.file("c.nbt") + "'", out.path, "ny");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const size_t first = decoded.output.find("a.txt already");
    const size_t second = decoded.output.find("c.txt already");
    ASSERT_NE(first, std::string::npos) << decoded.output;
    ASSERT_NE(second, std::string::npos) << decoded.output;
    EXPECT_LT(first, second);
    EXPECT_EQ(readFileBytes(out.file("a.txt")), bytesOf("old a"));
    EXPECT_EQ(readFileBytes(out.file("c.txt")), bytesOf("contents of c.txt\n"));
}

TEST(AutomaticTrick, EveryTrickModeKeepsTheSmallestCandidate) {
    REQUIRE_CORPUS();
    TempDir dir;
    writeFileBytes(dir.file("text.txt"), readFileBytes(corpusDir() + "/alice29.txt"));
    writeFileBytes(dir.file("sound.wav"), readFileBytes(corpusDir() + "/alsa-Front_Center.wav"));
    std::string records;
    for (int i = 0; i < 3000; ++i)
        records += "/usr/share/doc/package-" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt" +
                   std::string(1, '\0');
    writeFileBytes(dir.file("list.bin"), bytesOf(records));
    writeFileBytes(dir.file("noise.bin"), randomBytes(20000, 7));
    // Text and sound have a clear winner; for the others the sizes decide.
    const std::map<std::string, int> expected = {{"text.txt", 2}, {"sound.wav", 4}, {"list.bin", -1}, {"noise.bin", -1}};
    // -p: without the trailer, whose time bytes would make the header streams
    // of near-equal candidates (-t2 and -t4 on text) differ by a byte either way.
    for (const auto& file : expected) {
        SCOPED_TRACE(file.first);
        std::map<int, Bytes> fixed;
        for (int trick : {0, 1, 2, 3, 4, 5}) {
            const std::string archive = "t" + std::to_string(trick) + ".nbt";
            ASSERT_EQ(runNimbolt("e -m48 -p -t" + std::to_string(trick) + " -f" + archive + " " + file.first, dir.path)
                          .exitCode,
                      0);
            fixed[trick] = readFileBytes(dir.file(archive));
            deleteFile(dir.file(archive));
        }
        // -a(0): every trick at the -o order, each coded in full.
        const CommandResult chosen = runNimbolt("e -m48 -p '-a(0)' -fauto.nbt " + file.first, dir.path);
        ASSERT_EQ(chosen.exitCode, 0) << chosen.output;
        const Bytes automatic = readFileBytes(dir.file("auto.nbt"));
        deleteFile(dir.file("auto.nbt"));
        // The earliest candidate of -a wins a tie (-t3 on data that are no
        // code is -t4 under another number).
        int best = -1;
        for (int trick : {0, 2, 4, 5, 3, 1})
            if (best < 0 || fixed[trick].size() < fixed[best].size())
                best = trick;
        if (file.second >= 0) {
            EXPECT_EQ(best, file.second);
        }
        const std::string shown = "-t" + std::to_string(best);
        EXPECT_TRUE(contains(chosen.output, "(" + shown + ")")) << chosen.output;
        EXPECT_EQ(automatic, fixed[best]) << "the chosen entry is the entry of " << shown;
    }
}

TEST(AutomaticTrick, DoesNotGoWithAFixedTrick) {
    TempDir dir;
    writeFileBytes(dir.file("x.txt"), bytesOf("x"));
    for (const char* switches : {"-a -t2", "-t2 -a"}) {
        const CommandResult result = runNimbolt(std::string("e ") + switches + " x.txt", dir.path);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(contains(result.output, "Error: can`t use two tricks!")) << result.output;
    }
}

TEST(ParallelCoding, ArchivesJoinedWithCatAreOneArchive) {
    TempDir dir;
    writeFileBytes(dir.file("a.txt"), bytesOf("first file, in the first part\n"));
    writeFileBytes(dir.file("b.txt"), randomBytes(3000, 11));
    ASSERT_EQ(runNimbolt("e -m48 -fpart1.nbt a.txt", dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("e -m48 -t4 -fpart2.nbt b.txt", dir.path).exitCode, 0);
    ASSERT_EQ(runCommand("cat part1.nbt part2.nbt > all.nbt", dir.path).exitCode, 0);
    TempDir out;
    const CommandResult restored = runNimbolt("d '" + dir.file("all.nbt") + "'", out.path);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(readFileBytes(out.file("a.txt")), readFileBytes(dir.file("a.txt")));
    EXPECT_EQ(readFileBytes(out.file("b.txt")), readFileBytes(dir.file("b.txt")));
}
