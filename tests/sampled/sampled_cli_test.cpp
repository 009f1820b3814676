// The sampled-data trick end to end through the nimbolt program: -t4 and -t4(1) round trips, a damaged header.
#include <gtest/gtest.h>

#include <string>

#include "tests/sampled/sampled_signals.h"
#include "tests/support/test_support.h"

namespace {

// Compresses `data` with `trick` into one archive and restores it in a fresh directory.
void expectProgramRoundTrip(const std::string& what, const Bytes& data, const std::string& trick) {
    TempDir dir;
    writeFileBytes(dir.file("samples.dat"), data);
    const CommandResult encoded = runNimbolt("e '" + trick + "' -fa.nbt samples.dat", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << what << " " << trick << ": " << encoded.output;
    TempDir out;
    const CommandResult decoded = runNimbolt("d '" + dir.file("a.nbt") + "'", out.path);
    ASSERT_EQ(decoded.exitCode, 0) << what << " " << trick << ": " << decoded.output;
    EXPECT_TRUE(readFileBytes(out.file("samples.dat")) == data) << what << " " << trick;
}

TEST(SampledProgram, GeneratedDataRoundTrip) {
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"16-bit stereo", sineWords(6000, 2)},
        {"16-bit mono from an odd start", dropFront(sineWords(6000, 1), 1)},
        {"8-bit, three channels", sineBytes(5000, 3)},
        {"prose", prose(6000)},
        {"five bytes", Bytes{1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases)
        for (const char* trick : {"-t4", "-t4(1)"})
            expectProgramRoundTrip(c.what, c.data, trick);
}

TEST(SampledProgram, CorpusSamplesRoundTrip) {
    REQUIRE_CORPUS();
    for (const char* name : {"alsa-Front_Center.wav", "camera.pgm", "s1045.ima"})
        for (const char* trick : {"-t4", "-t4(1)"})
            expectProgramRoundTrip(name, readFileBytes(corpusDir() + "/" + name), trick);
}

// An entry whose header stream holds trick 4 and the given sampled-data header
// byte, followed by one stored data stream.
Bytes entryWithSampledHeader(uint8_t sampledHeader, const Bytes& data) {
    HandMadeEntry entry;
    entry.name = "samples.dat";
    entry.trickBytes = {4, sampledHeader};
    entry.dataStreams = storedCodedStream(data);
    entry.fileLength = static_cast<uint32_t>(data.size());
    return buildEntry(entry);
}

TEST(SampledProgram, HandMadeEntriesDecodeOrFailCleanly) {
    TempDir dir;
    writeFileBytes(dir.file("good.nbt"), entryWithSampledHeader(0x00, {32, 33, 33, 33}));
    const CommandResult good = runNimbolt("d good.nbt", dir.path);
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(readFileBytes(dir.file("samples.dat")), (Bytes{0, 1, 2, 3}));

    TempDir damaged;
    writeFileBytes(damaged.file("bad.nbt"), entryWithSampledHeader(0xA0, {32, 33, 33, 33}));  // order 5
    const CommandResult bad = runNimbolt("d bad.nbt", damaged.path);
    EXPECT_EQ(bad.exitCode, 255);
    EXPECT_NE(bad.output.find("Error: bad.nbt: entry 1 (samples.dat): damaged archive: sampled-data header 160!"), std::string::npos) << bad.output;
}

}  // namespace
