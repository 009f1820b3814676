// Tests of the instruction records: stream bytes of single instructions, data regions, filler, and the rebuilding pass.
#include "tricks/exe/instruction_split.h"

#include <gtest/gtest.h>

#include "tests/exe/exe_test_support.h"
#include "tricks/exe/branch_model.h"

namespace {

// One record and the bytes it must produce. The expected bytes are the stream format itself, so a
// change to one of them means that streams written earlier no longer decode.
struct RecordCase {
    const char* name;
    int mode;
    Bytes bytes;       // the instruction(s)
    // Matters where a record depends on its place. A near call is stored by target, and in both
    // breakpoint cases the low digit of the second byte is the run's end modulo 16: 13 + 3 gives
    // B0, 5 + 16 gives B5.
    uint32_t position; // where they stand; the bytes before are one data region
    // A call at 1000 hex with displacement 100 has the target 1000 + 5 + 100 = 1105. After E8 come
    // the two high bytes 00 00, then the four low hex digits, each with its own base: 50 + 1, 90 +
    // 1, D0 + 0, 10 + 5. In 16-bit mode the call is 3 bytes long, so the last one is 13.
    Bytes stream1;     // stream 1 after the record's first 2F
    int sideStream;    // 0: none
    // Byte displacements are rotated right by two bits, so 08 becomes 02 and F8 becomes 3E. The
    // byte immediate 05 of the compare is stored as 40 - 05 = 3B.
    Bytes side;
};

// The data: `position` bytes of a region, then the instruction bytes.
std::vector<Bytes> splitAt(const RecordCase& c) {
    Bytes data(c.position, 0x00);
    data.insert(data.end(), c.bytes.begin(), c.bytes.end());
    std::vector<DataRegion> regions;
    // Regions are half open, from begin up to but not including end, so the instruction at
    // position lies just outside this one.
    if (c.position > 0)
        regions.push_back(DataRegion{0, c.position});
    return splitWithRegions(data, c.mode, regions);
}

Bytes recordBytes(const RecordCase& c, const std::vector<Bytes>& streams) {
    const Bytes& s1 = streams[0];
    // The region ahead of the instruction adds its own two bytes to stream 1; its length and
    // contents go to stream 2.
    const size_t skip = c.position > 0 ? 3 : 1;  // 2F 27 of the region, then the record's 2F
    EXPECT_GE(s1.size(), skip);
    return Bytes(s1.begin() + static_cast<long>(skip), s1.end());
}

class StreamOneRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StreamOneRecord, WritesTheRecordAndRestoresIt) {
    const RecordCase& c = GetParam();
    const std::vector<Bytes> streams = splitAt(c);
    EXPECT_EQ(recordBytes(c, streams), c.stream1);
    if (c.sideStream != 0) {
        // Side streams are numbered from 1, while the vector counts from 0.
        EXPECT_EQ(streams[c.sideStream - 1], c.side);
    }
    Bytes data(c.position, 0x00);
    data.insert(data.end(), c.bytes.begin(), c.bytes.end());
    // The rebuilding pass gets the total size from outside, which is how records that run past the
    // end, such as a cut call, come back at the right length.
    EXPECT_EQ(restoreFromStreams(streams, c.mode, static_cast<uint32_t>(data.size())), data);
}

// A NOP run is 90 and then 90 plus its length less one, at most 16 per record: 20 NOPs give 9F for
// 16 and a second record with 93 for 4. Conditional jumps start with 37 and keep only the byte
// that holds the condition, 74 for the short form and 84 for the near one; their displacement is
// queued elsewhere. Since 37 is taken by this, the real instruction 37 is written twice. After a
// prefix another 2F follows before the opcode.
const RecordCase kRecordCases[] = {
    {"PushEbp", 4, {0x55}, 0, {0x55}, 0, {}},
    {"RepMovsd", 4, {0xF3, 0xA5}, 0, {0xF3, 0x2F, 0xA5}, 0, {}},
    {"PrefixedNopHasNoFillerCode", 4, {0x66, 0x90}, 0, {0x66, 0x2F, 0x90}, 0, {}},
    {"ThreeNops", 4, {0x90, 0x90, 0x90}, 0, {0x90, 0x92}, 0, {}},
    {"TwentyNops", 4, Bytes(20, 0x90), 0, {0x90, 0x9F, 0x2F, 0x90, 0x93}, 0, {}},
    {"BreakpointsUpToSixteen", 4, {0xCC, 0xCC, 0xCC}, 13, {0x90, 0xB0}, 0, {}},
    {"BreakpointRunOfSixteen", 4, Bytes(16, 0xCC), 5, {0x90, 0xB5}, 0, {}},
    {"FillerSequenceOne", 4, {0x8D, 0x76, 0x00}, 0x20, {0x90, 0xA3}, 0, {}},
    {"LongestFillerSequence", 4, {0x90, 0x8D, 0xB4, 0x26, 0, 0, 0, 0, 0x8D, 0xBC, 0x27, 0, 0, 0, 0}, 1,
     {0x90, 0xA0}, 0, {}},
    {"AddEspImmediate", 4, {0x83, 0xC4, 0x08}, 0, {0x83, 0xC4, 0x38}, 0, {}},
    {"CmpClImmAlt", 4, {0x80, 0xF9, 0x05}, 0, {0x80, 0xF9}, 11, {0x3B}},
    {"MovFromFrame", 4, {0x8B, 0x45, 0x08}, 0, {0x8B, 0x45}, 8, {0x02}},
    {"LeaFromFrame", 4, {0x8D, 0x45, 0xF8}, 0, {0x8D, 0x45}, 9, {0x3E}},
    {"Disp8NotFrame", 4, {0x8A, 0x46, 0x08}, 0, {0x8A, 0x46}, 3, {0x02}},
    {"Disp8WithSib", 4, {0x8B, 0x44, 0x24, 0x08}, 0, {0x8B, 0x44, 0x24}, 10, {0x02}},
    {"NearCallTargetForm", 4, {0xE8, 0x00, 0x01, 0x00, 0x00}, 0x1000, {0xE8, 0x00, 0x00, 0x51, 0x91, 0xD0, 0x15}, 0, {}},
    {"IndirectCallAbsolute", 4, {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, 0, {0xFF, 0x15, 0x00, 0x40, 0x51, 0x90, 0xD0, 0x10},
     0, {}},
    {"IndirectCallDisp8", 4, {0xFF, 0x55, 0x08}, 0, {0xFF, 0x55, 0x02}, 0, {}},
    {"ShortJcc", 4, {0x74, 0x05}, 0, {0x37, 0x74}, 0, {}},
    {"NearJcc", 4, {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, 0, {0x37, 0x84}, 0, {}},
    {"Movzx", 4, {0x0F, 0xB6, 0xC0}, 0, {0x0F, 0xB6, 0xC0}, 0, {}},
    {"Aaa", 4, {0x37}, 0, {0x37, 0x37}, 0, {}},
    {"FarCallRaw", 4, {0x9A, 1, 2, 3, 4, 5, 6}, 0, {0x9A, 1, 2, 3, 4, 5, 6}, 0, {}},
    {"PushImmediate", 4, {0x68, 0x05, 0x00, 0x00, 0x00}, 0, {0x68}, 13, {36}},
    {"MovImmAlt", 4, {0xB8, 0x00, 0x10, 0x00, 0x00}, 0, {0xB8}, 14, {63}},
    {"AbsoluteLoadWide", 4, {0xA1, 0x00, 0x10, 0x40, 0x00}, 0, {0xA1}, 18, {63}},
    {"FrameDisp32", 4, {0x8B, 0x85, 0x00, 0xF0, 0xFF, 0xFF}, 0, {0x8B, 0x85}, 15, {63}},
    {"Mode16FrameDisp8", 2, {0x8B, 0x46, 0x08}, 0, {0x8B, 0x46}, 8, {0x02}},
    {"Mode16NearCall", 2, {0xE8, 0x00, 0x01}, 0x1000, {0xE8, 0x00, 0x00, 0x51, 0x91, 0xD0, 0x13}, 0, {}},
    {"LonePrefixAtEnd", 4, {0xF3}, 0, {0xF3, 0x2F, 0xF3}, 0, {}},
    {"CallCutShort", 4, {0xE8, 0x34, 0x12}, 0, {0xE8, 0x00, 0x00, 0x51, 0x92, 0xD3, 0x19}, 0, {}},
    {"FillerSequenceRunsPastEnd", 4, {0x8D, 0x76}, 0, {0x90, 0xA3}, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Examples, StreamOneRecord, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(InstructionSplit, BranchesAreQueuedWithTheirBase) {
    EncodingFilter e({0x90, 0x74, 0x05, 0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, 4);
    splitInstructions(e.filter, {});
    const BranchModel& m = *e.filter.branchModel;
    ASSERT_EQ(m.tail, 2u);
    // The base is the offset just after the branch, from which its displacement counts: 1 + 2 = 3
    // for the short jump and 3 + 6 = 9 for the near one.
    EXPECT_EQ(m.queue[0].base, 3);
    EXPECT_EQ(m.queue[0].isLong, 0);
    EXPECT_EQ(m.queue[0].displacement, 5);
    EXPECT_EQ(m.queue[1].base, 9);
    EXPECT_EQ(m.queue[1].isLong, 1);
    EXPECT_EQ(m.queue[1].displacement, 16);
}

TEST(InstructionSplit, DataRegionOf300Bytes) {
    const Bytes data = randomBytes(300, 7);
    const std::vector<Bytes> streams = splitWithRegions(data, 4, {DataRegion{0, 300}});
    EXPECT_EQ(streams[0], Bytes({0x2F, 0x27}));
    // Two length bytes and the 300 data bytes. A length of 255 or more goes on into a second byte:
    // FF and 2D are 255 + 45 = 300.
    ASSERT_EQ(streams[1].size(), 302u);
    EXPECT_EQ(streams[1][0], 0xFF);
    EXPECT_EQ(streams[1][1], 0x2D);
    EXPECT_EQ(Bytes(streams[1].begin() + 2, streams[1].end()), data);
    EXPECT_EQ(restoreFromStreams(streams, 4, 300), data);
}

TEST(InstructionSplit, EmptyRegionAtTheStart) {
    const Bytes data = {0xB0, 0x27, 0x55};
    // The empty region at 0 still writes its marker and a length of 0, while the one at the data's
    // end leaves no trace in either stream.
    const std::vector<Bytes> streams = splitWithRegions(data, 4, {DataRegion{0, 0}, DataRegion{3, 3}});
    // B0 has no kImmAlt: its byte immediate 27 goes into stream 1 as 40 - 27.
    EXPECT_EQ(streams[0], Bytes({0x2F, 0x27, 0x2F, 0xB0, 0x19, 0x2F, 0x55}));
    EXPECT_EQ(streams[1], Bytes({0x00}));
    EXPECT_EQ(restoreFromStreams(streams, 4, 3), data);
}

TEST(InstructionSplit, EscapeByteOutsideRegionsIsAOneByteRegion) {
    const Bytes data = {0x55, 0x27, 0x55};
    const std::vector<Bytes> streams = splitWithRegions(data, 4, {});
    // In the place of an opcode, 27 marks a data region, so a real 27 there cannot be stored as an
    // instruction. It becomes a region of length 1 with the byte itself in stream 2.
    EXPECT_EQ(streams[0], Bytes({0x2F, 0x55, 0x2F, 0x27, 0x2F, 0x55}));
    EXPECT_EQ(streams[1], Bytes({0x01, 0x27}));
    EXPECT_EQ(restoreFromStreams(streams, 4, 3), data);
}

TEST(InstructionSplit, RegionWhoseBeginWasPassedStartsAtTheRecord) {
    // 16-bit mode: the filler 8D 74 26 00 at 0 steps over a region begin at 2.
    const Bytes data = {0x8D, 0x74, 0x26, 0x00, 0xAA, 0xBB, 0x55};
    const std::vector<Bytes> streams = splitWithRegions(data, 2, {DataRegion{2, 6}});
    EXPECT_EQ(streams[0], Bytes({0x2F, 0x90, 0xA4, 0x2F, 0x27, 0x2F, 0x55}));
    // The filler has used up the bytes at 2 and 3, so only the region's rest from 4 to 6 is left:
    // length 2, not 4.
    EXPECT_EQ(streams[1], Bytes({0x02, 0xAA, 0xBB}));
    EXPECT_EQ(restoreFromStreams(streams, 2, 7), data);
}

TEST(InstructionSplit, RegionWhollyBehindIsSkipped) {
    const Bytes data = {0x8D, 0x74, 0x26, 0x00, 0x55, 0x90, 0x55};
    // The first region ends at 3, before the next record at 4, and is dropped. The second must
    // still be found afterwards: its 90 goes to stream 2 and not into a NOP record.
    const std::vector<Bytes> streams = splitWithRegions(data, 2, {DataRegion{1, 3}, DataRegion{5, 6}});
    EXPECT_EQ(streams[0], Bytes({0x2F, 0x90, 0xA4, 0x2F, 0x55, 0x2F, 0x27, 0x2F, 0x55}));
    EXPECT_EQ(streams[1], Bytes({0x01, 0x90}));
    EXPECT_EQ(restoreFromStreams(streams, 2, 7), data);
}

TEST(InstructionSplit, RotationsAreInverse) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(rotateLeft2(rotateRight2(b)), b);
    // F8 is 11111000 in binary; its two low zeros move to the top and give 00111110, which is 3E.
    // Small displacements that are multiples of 4 thus become small numbers.
    EXPECT_EQ(rotateRight2(0x08), 0x02);
    EXPECT_EQ(rotateRight2(0xF8), 0x3E);
}

}  // namespace
