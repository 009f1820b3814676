// Hand-made segmentation entries decoded by the nimbolt program: the piece
// records of three groups, the nesting bound, damaged headers.
#include <gtest/gtest.h>

#include <string>

#include "tests/segmentation/segmentation_fixtures.h"
#include "tests/support/test_support.h"

namespace {

void appendBE32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// One piece record: length, gap, more-pieces.
void appendPiece(Bytes& out, uint32_t length, uint32_t gap, uint8_t morePieces) {
    appendBE32(out, length);
    appendBE32(out, gap);
    out.push_back(morePieces);
}

Bytes slice(const Bytes& data, size_t start, size_t length) {
    return Bytes(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + length));
}

// An entry of file "mixed.dat" with the given trick bytes and stored data streams.
Bytes segmentedEntry(const Bytes& trickBytes, const Bytes& streams, uint32_t fileLength) {
    HandMadeEntry entry;
    entry.name = "mixed.dat";
    entry.trickBytes = trickBytes;
    entry.dataStreams = streams;
    entry.fileLength = fileLength;
    return buildEntry(entry);
}

// The 500-byte example: group 1 of A (offset 0, 150 bytes) and B (offset
// 400, 30 bytes), group 2 of C (offset 150, 250 bytes), group 3 of D (offset
// 430, 70 bytes); every group with trick 0 and stored.
struct ThreeGroupExample {
    Bytes data = randomBytes(500, 77);
    Bytes trickBytes() const {
        Bytes out = {1};
        appendBE32(out, 500);
        appendPiece(out, 150, 0, 1);    // A
        appendPiece(out, 30, 250, 0);   // B: from the end of A
        out.insert(out.end(), {0, 1});  // trick 0, another group follows
        appendPiece(out, 250, 0, 0);    // C: from the end of A, the previous group's first piece
        out.insert(out.end(), {0, 1});
        appendPiece(out, 70, 30, 0);    // D: from the end of C
        out.insert(out.end(), {0, 0});
        return out;
    }
    Bytes streams() const {
        Bytes out = storedCodedStream(joinBytes({slice(data, 0, 150), slice(data, 400, 30)}));
        const Bytes c = storedCodedStream(slice(data, 150, 250));
        const Bytes d = storedCodedStream(slice(data, 430, 70));
        out.insert(out.end(), c.begin(), c.end());
        out.insert(out.end(), d.begin(), d.end());
        return out;
    }
};

CommandResult decodeEntry(const TempDir& dir, const Bytes& archive) {
    writeFileBytes(dir.file("in.nbt"), archive);
    return runNimbolt("d in.nbt", dir.path);
}

// Trick bytes of `levels` segmentations inside each other around `data`, the
// innermost group with trick 0.
Bytes nestedTrickBytes(int levels, uint32_t length) {
    Bytes out;
    for (int i = 0; i < levels; ++i) {
        out.push_back(1);
        appendBE32(out, length);
        appendPiece(out, length, 0, 0);
    }
    out.push_back(0);
    for (int i = 0; i < levels; ++i)
        out.push_back(0);  // no more groups, innermost level first
    return out;
}

}  // namespace

TEST(SegmentationProgram, HandMadeThreeGroupEntryRestoresEveryPiece) {
    const ThreeGroupExample example;
    TempDir dir;
    const CommandResult decoded = decodeEntry(dir, segmentedEntry(example.trickBytes(), example.streams(), 500));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_TRUE(readFileBytes(dir.file("mixed.dat")) == example.data);
}

TEST(SegmentationProgram, NestingUpTo1000LevelsDecodes) {
    const Bytes data = bytesOf("nested data\n");
    TempDir dir;
    const CommandResult deepest =
        decodeEntry(dir, segmentedEntry(nestedTrickBytes(1000, 12), storedCodedStream(data), 12));
    ASSERT_EQ(deepest.exitCode, 0) << deepest.output;
    EXPECT_TRUE(readFileBytes(dir.file("mixed.dat")) == data);

    TempDir deeper;
    const CommandResult tooDeep =
        decodeEntry(deeper, segmentedEntry(nestedTrickBytes(1001, 12), storedCodedStream(data), 12));
    EXPECT_EQ(tooDeep.exitCode, 255);
    EXPECT_TRUE(contains(tooDeep.output, "Error: in.nbt: entry 1 (mixed.dat): segmentation nested deeper than 1000 levels!")) << tooDeep.output;
}

TEST(SegmentationProgram, DamagedHeadersAreFatalErrors) {
    const ThreeGroupExample example;
    const Bytes good = example.trickBytes();
    auto withByte = [&good](size_t at, uint8_t value) {
        Bytes out = good;
        out[at] = value;
        return out;
    };
    // Offsets in the trick bytes: 0 trick, 1..4 total, 5.. A's record (9 bytes),
    // 14.. B's record, 23 trick of group 1, 24 more-groups, 25.. C's record,
    // 34 and 35 group 2's trick and more-groups, 36.. D's record.
    const struct {
        const char* what;
        Bytes trickBytes;
        const char* message;
    } cases[] = {
        {"a piece past the total", withByte(20, 1), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},        // B's gap + 256
        {"a total beyond any file", withByte(1, 0xFF), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},
        {"a smaller total", withByte(3, 0), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},               // 500 - 256
        {"overlapping pieces", withByte(43, 0), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},         // D's gap 0: D on B
        {"a header ending inside a length", slice(good, 0, 7), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},
        {"a header ending before more-pieces", slice(good, 0, 13), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},
        {"a header ending before more-groups", slice(good, 0, 24), "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation header)"},
        {"group data shorter than their pieces", withByte(8, 151),
         "Error: in.nbt: entry 1 (mixed.dat): damaged archive (segmentation group of 180 bytes for pieces of 181)"},
        // A group's streams are bounded by the group's length.
        {"group data longer than their pieces", withByte(8, 149),
         "Error: in.nbt: entry 1 (mixed.dat): read/write for file mixed.dat: damaged archive (a stream is longer than the entry can be)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const CommandResult result = decodeEntry(dir, segmentedEntry(c.trickBytes, example.streams(), 500));
        EXPECT_EQ(result.exitCode, 255) << c.what;
        EXPECT_TRUE(contains(result.output, std::string(c.message) + "!")) << c.what << ": " << result.output;
    }
}
