// The executable trick end to end through the nimbolt program: -t3 round trips, one worker or four give the same archive, hand-made damaged entries.
#include <gtest/gtest.h>

#include <string>

#include "tests/exe/generated_code.h"
#include "tests/support/test_support.h"

namespace {

// Compresses `data` with -t3 and `workers` into one archive, restores it in a
// fresh directory and returns the archive.
Bytes programRoundTrip(const std::string& what, const Bytes& data, int workers) {
    TempDir dir;
    writeFileBytes(dir.file("code.bin"), data);
    // One fixed time: runs a second apart must still give the same entry.
    EXPECT_EQ(runCommand("touch -d '2020-01-02 03:04:06 UTC' code.bin", dir.path).exitCode, 0);
    const CommandResult encoded = runNimbolt("e -t3 -j" + std::to_string(workers) + " -fa.nbt code.bin", dir.path);
    EXPECT_EQ(encoded.exitCode, 0) << what << ": " << encoded.output;
    TempDir out;
    const CommandResult decoded = runNimbolt("d '" + dir.file("a.nbt") + "'", out.path);
    EXPECT_EQ(decoded.exitCode, 0) << what << ": " << decoded.output;
    EXPECT_TRUE(readFileBytes(out.file("code.bin")) == data) << what;
    return readFileBytes(dir.file("a.nbt"));
}

TEST(ExeProgram, OneWorkerOrFourGiveTheSameArchive) {
    std::vector<std::pair<std::string, Bytes>> inputs = {{"generated 16-bit code", generate16BitCode(30000, 9)}};
    if (!corpusDir().empty())
        for (const char* name : {"memdisk", "vgabios.bin"})
            inputs.push_back({name, readFileBytes(corpusDir() + "/" + name)});
    for (const auto& input : inputs) {
        const Bytes serial = programRoundTrip(input.first, input.second, 1);
        const Bytes parallel = programRoundTrip(input.first, input.second, 4);
        EXPECT_TRUE(serial == parallel) << input.first;
    }
}

// An entry with trick 3 in `mode` and `length`, and the 22 streams given
// (stored); missing streams are empty.
Bytes handMadeEntry(int mode, uint32_t length, const std::vector<Bytes>& streams) {
    HandMadeEntry entry;
    entry.name = "code.bin";
    entry.trickBytes = {3, static_cast<uint8_t>(mode), static_cast<uint8_t>(length >> 24),
                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length)};
    for (size_t k = 0; k < 22; ++k) {
        const Bytes stored = storedCodedStream(k < streams.size() ? streams[k] : Bytes{});
        entry.dataStreams.insert(entry.dataStreams.end(), stored.begin(), stored.end());
    }
    entry.fileLength = length;
    return buildEntry(entry);
}

TEST(ExeProgram, HandMadeEntriesDecodeOrReportDamage) {
    TempDir dir;
    // Two records: PUSH EBP and a one-byte data region.
    writeFileBytes(dir.file("good.nbt"), handMadeEntry(1, 2, {{0x2F, 0x55, 0x2F, 0x27}, {0x01, 0xAB}}));
    const CommandResult good = runNimbolt("d good.nbt", dir.path);
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_TRUE(readFileBytes(dir.file("code.bin")) == Bytes({0x55, 0xAB}));

    const struct {
        const char* what;
        Bytes entry;
    } damaged[] = {
        {"no instruction marker", handMadeEntry(1, 2, {{0x55, 0x55}})},
        {"streams end early", handMadeEntry(0, 2, {{0x2F, 0x55}})},
        {"length beyond the streams", handMadeEntry(1, 1000, {{0x2F, 0x55}})},
        {"region past the output", handMadeEntry(1, 2, {{0x2F, 0x27}, {0xFF, 0xFF, 0x10}})},
    };
    for (const auto& d : damaged) {
        TempDir fresh;
        writeFileBytes(fresh.file("bad.nbt"), d.entry);
        const CommandResult bad = runNimbolt("d bad.nbt", fresh.path);
        EXPECT_EQ(bad.exitCode, 255) << d.what;
        EXPECT_NE(bad.output.find("Error: bad.nbt: entry 1 (code.bin): .EXE integrity check!"), std::string::npos) << d.what << ": " << bad.output;
    }
}

}  // namespace
