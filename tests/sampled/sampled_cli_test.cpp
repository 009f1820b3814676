// The sampled-data trick end to end through the nimbolt program: -t4 and -t4(1) round trips, a damaged header.
#include <gtest/gtest.h>

#include <string>

#include "tests/sampled/sampled_signals.h"
#include "tests/support/test_support.h"

namespace {

CommandResult nimbolt(const std::string& arguments, const std::string& directory) {
    return runCommand("'" + nimboltBinary() + "' " + arguments, directory);
}

// Compresses `data` with `trick` into one archive and restores it in a fresh directory.
void expectProgramRoundTrip(const std::string& what, const Bytes& data, const std::string& trick) {
    TempDir dir;
    writeFileBytes(dir.file("samples.dat"), data);
    const CommandResult encoded = nimbolt("e '" + trick + "' -fa.nbt samples.dat", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << what << " " << trick << ": " << encoded.output;
    TempDir out;
    const CommandResult decoded = nimbolt("d '" + dir.file("a.nbt") + "'", out.path);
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

void putLE(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes storedStream(const Bytes& contents) {
    Bytes out = {0xFF};
    putLE(out, static_cast<uint32_t>(contents.size()), 4);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// An entry whose header stream holds trick 4 and the given sampled-data header
// byte, followed by one stored data stream.
Bytes entryWithSampledHeader(uint8_t sampledHeader, const Bytes& data) {
    const std::string name = "samples.dat";
    Bytes header;
    putLE(header, static_cast<uint32_t>(data.size()), 4);    // file length
    putLE(header, 0x20, 4);                                  // attributes
    putLE(header, 0x143F, 2);                                // 3072 MB, order 12
    putLE(header, 0x9000 | static_cast<uint32_t>(name.size()), 2);
    putLE(header, 0, 2);                                     // time
    putLE(header, (40 << 9) | (5 << 5) | 6, 2);              // date
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(4);  // trick 4
    header.push_back(sampledHeader);
    Bytes entry = {0xA4, 0x93, 0x8B, 0xEF};
    for (const Bytes& stream : {storedStream(header), storedStream(data)})
        entry.insert(entry.end(), stream.begin(), stream.end());
    return entry;
}

TEST(SampledProgram, HandMadeEntriesDecodeOrFailCleanly) {
    TempDir dir;
    writeFileBytes(dir.file("good.nbt"), entryWithSampledHeader(0x00, {32, 33, 33, 33}));
    const CommandResult good = nimbolt("d good.nbt", dir.path);
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(readFileBytes(dir.file("samples.dat")), (Bytes{0, 1, 2, 3}));

    TempDir damaged;
    writeFileBytes(damaged.file("bad.nbt"), entryWithSampledHeader(0xA0, {32, 33, 33, 33}));  // order 5
    const CommandResult bad = nimbolt("d bad.nbt", damaged.path);
    EXPECT_EQ(bad.exitCode, 255);
    EXPECT_NE(bad.output.find("Error: damaged archive: sampled-data header 160!"), std::string::npos) << bad.output;
}

}  // namespace
