// Segmentation round trips through the nimbolt program: generated mixes, corpus
// files and concatenations of unlike corpus files, with several levels and
// per-group trick texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/segmentation/segmentation_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Trick texts for the round trips: the default level and both ends with the
// default per-group trick (the executable trick), every group without a
// trick, and per-group texts that give groups different tricks.
const char* const kRoundTripTricks[] = {
    "-t1",
    "-t1(0)",
    "-t1(9)",
    "-t1,(0)(0)",
    "-t1(9),(0)(0)",
    "-t1(6),(0)(2(12)),(1)(0)",
    "-t1(7),(0)(4),(2)(5),(3)(2)",
};

#ifdef NIMBOLT_SEGMENTATION_LARGE
constexpr size_t kCorpusSlice = SIZE_MAX;  // whole files
#else
constexpr size_t kCorpusSlice = 96 * 1024;
#endif

struct NamedData {
    std::string name;
    Bytes data;
};

// Compresses all `files` with `trick` into one archive and restores them in a fresh directory.
void expectProgramRoundTrip(const std::vector<NamedData>& files, const std::string& trick) {
    TempDir dir;
    std::string names;
    for (const NamedData& file : files) {
        writeFileBytes(dir.file(file.name), file.data);
        names += " '" + file.name + "'";
    }
    const CommandResult encoded = runNimbolt("e -m96 '" + trick + "' -fa.nbt" + names, dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << trick << ": " << encoded.output;
    TempDir out;
    const CommandResult decoded = runNimbolt("d '" + dir.file("a.nbt") + "'", out.path);
    ASSERT_EQ(decoded.exitCode, 0) << trick << ": " << decoded.output;
    for (const NamedData& file : files)
        EXPECT_TRUE(readFileBytes(out.file(file.name)) == file.data) << file.name << " with " << trick;
}

Bytes corpusFile(const std::string& name, size_t limit = SIZE_MAX) {
    Bytes data = readFileBytes(corpusDir() + "/" + name);
    if (data.size() > limit)
        data.resize(limit);
    return data;
}

// Concatenations of unlike corpus files: text, a DLL, a WAV file and random bytes.
std::vector<NamedData> unlikeConcatenations() {
    return {
        {"text-dll-wav-random",
         joinBytes({corpusFile("alice29.txt"), corpusFile("libgcc_s_dw2-1.dll"), corpusFile("alsa-Front_Center.wav"),
                    corpusFile("random_org_10k.bin")})},
        {"wav-text-exe-image-text",
         joinBytes({corpusFile("alsa-mono-u8-22k.wav"), corpusFile("lcet10.txt", 200000), corpusFile("busybox.i386", 300000),
                    corpusFile("camera.pgm"), corpusFile("asyoulik.txt")})},
    };
}

}  // namespace

TEST(SegmentationProgram, GeneratedMixesRoundTrip) {
    const std::vector<NamedData> files = {
        {"mix", joinBytes({wordText(60000, 1), smoothSignal(60000, 2), randomBytes(40000, 3), Bytes(30000, 0),
                           wordText(50000, 4), smoothSignal(40000, 5)})},
        {"short", bytesOf("a few bytes\n")},
        {"one", Bytes{7}},
        {"empty", Bytes{}},
    };
    for (const char* trick : kRoundTripTricks)
        expectProgramRoundTrip(files, trick);
}

TEST(SegmentationProgram, CorpusFilesRoundTrip) {
    REQUIRE_CORPUS();
    std::vector<NamedData> files;
    for (const std::string& name : corpusFiles())
        files.push_back({name, corpusFile(name, kCorpusSlice)});
    for (const char* trick : kRoundTripTricks)
        expectProgramRoundTrip(files, trick);
}

TEST(SegmentationProgram, ConcatenationsOfUnlikeFilesRoundTrip) {
    REQUIRE_CORPUS();
    const std::vector<NamedData> files = unlikeConcatenations();
    for (const char* trick : kRoundTripTricks)
        expectProgramRoundTrip(files, trick);
}

TEST(SegmentationProgram, GroupStreamsCodedInParallelGiveTheSameArchive) {
    TempDir dir;
    writeFileBytes(dir.file("mix"), joinBytes({wordText(60000, 1), smoothSignal(60000, 2), randomBytes(40000, 3),
                                              wordText(50000, 4), smoothSignal(40000, 5)}));
    Bytes archives[2];
    const char* const workers[2] = {"-j1", "-j4"};
    for (int i = 0; i < 2; ++i) {
        const std::string name = std::string("mix") + workers[i] + ".nbt";
        const CommandResult encoded = runNimbolt(std::string("e -m96 ") + workers[i] + " '-t1,(0)(4),(2)(2)' -f" + name + " mix", dir.path);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
        archives[i] = readFileBytes(dir.file(name));
    }
    EXPECT_TRUE(archives[0] == archives[1]);
}

TEST(SegmentationProgram, AGroupTrickThatFailsEndsWithItsError) {
    // Word coding with a dictionary that cannot be read: the text trick's
    // error, alone and inside a group, and no archive is left.
    TempDir dir;
    writeFileBytes(dir.file("EnWiki.fsd"), Bytes{});
    writeFileBytes(dir.file("text.txt"), wordText(50000, 3));
    // Random bytes, then text: two groups, the second of them text.
    writeFileBytes(dir.file("mixed.dat"), joinBytes({randomBytes(50000, 2), wordText(50000, 3)}));
    const struct {
        const char* trick;
        const char* file;
    } cases[] = {{"-t2", "text.txt"}, {"-t1,(0)(2)", "text.txt"}, {"-t1(3),(1)(0),(2)(2)", "mixed.dat"}};
    for (const auto& c : cases) {
        const CommandResult result = runNimbolt(std::string("e -m96 '") + c.trick + "' -fa.nbt " + c.file, dir.path);
        EXPECT_EQ(result.exitCode, 255) << c.trick;
        EXPECT_NE(result.output.find("Error: dictionary file EnWiki.fsd ends early!"), std::string::npos)
            << c.trick << ": " << result.output;
        EXPECT_NE(access(dir.file("a.nbt").c_str(), F_OK), 0) << c.trick << ": the archive was left behind";
    }
}
