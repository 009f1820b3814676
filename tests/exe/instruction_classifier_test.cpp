// Tests of the instruction classifier: instruction lengths and flags in both modes, prefixes, the data's end.
#include "tricks/exe/instruction_classifier.h"

#include <gtest/gtest.h>

#include "tests/exe/exe_test_support.h"

namespace {

// One instruction with what the classifier must say about it. Mode 4 is 32-bit code and mode 2 is
// 16-bit code. Flags named in neither mask are left open, so a case states just the bits it is
// about.
struct LengthCase {
    const char* name;
    int mode;
    Bytes bytes;             // the instruction, padded with bytes that follow it
    uint32_t length;
    uint32_t flagsSet;       // bits that must be set in the extended flag word
    uint32_t flagsClear;     // bits that must be clear
};

class ClassifierLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ClassifierLength, MeasuresTheInstruction) {
    const LengthCase& c = GetParam();
    Bytes data = c.bytes;
    // With sixteen more bytes behind the instruction, a length that comes out too long shows up as
    // a wrong end and is not mixed up with the handling of the data's end.
    data.resize(data.size() + 16, 0x90);  // what follows does not belong to it
    EncodingFilter e(data, c.mode);
    InstructionLayout layout;
    classifyInstruction(e.filter, 0, layout);
    EXPECT_EQ(layout.end, c.length);
    // Masking with the expected bits and comparing with the same mask demands all of them;
    // comparing with nonzero would accept a single one.
    EXPECT_EQ(e.filter.flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(e.filter.flags & c.flagsClear, 0u);
}

// The lengths are sums of parts: C7 85 with a four-byte displacement and a four-byte immediate is
// 1 + 1 + 4 + 4 = 10. The 67 prefix follows the classifier's own rule: the ModRM byte keeps its
// 32-bit meaning and only the displacement shrinks. So 67 8B 06 has no displacement and ends at 3,
// while 67 8B 05 takes two bytes and ends at 5. For F6 and F7 the ModRM byte decides whether an
// immediate follows: C0 (TEST) has one, D0 (NOT) has none.
const LengthCase kLengthCases[] = {
    {"OperandPrefixImmediate", 4, {0x66, 0xB8, 0x34, 0x12}, 4, kHasImm | kImmAlt, kImm8},
    {"AddressPrefixKeepsModrmForm", 4, {0x67, 0x8B, 0x06}, 3, kHasModRM, kHasDisp},
    {"AddressPrefixNarrowsDisplacement", 4, {0x67, 0x8B, 0x05, 0x11, 0x22}, 5, kHasDisp | kAbsAddress, kDisp8},
    {"SibAbsolute", 4, {0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7, kHasDisp | kAbsAddress | kHasSib, kFrameBased},
    {"SibStackBase", 4, {0x8B, 0x44, 0x24, 0x08}, 4, kFrameBased | kHasSib | kDisp8 | kHasDisp, kAbsAddress},
    {"FrameDisp8", 4, {0x8B, 0x45, 0x08}, 3, kFrameBased | kDisp8, kHasSib},
    {"FrameDisp32", 4, {0x8B, 0x85, 1, 2, 3, 4}, 6, kFrameBased | kHasDisp, kDisp8},
    {"Mode16FrameDisp8", 2, {0x8B, 0x46, 0x08}, 3, kFrameBased | kDisp8, kHasSib},
    {"Mode16Absolute", 2, {0x8B, 0x06, 0x34, 0x12}, 4, kAbsAddress | kHasDisp, kFrameBased},
    {"Mode16NoSib", 2, {0x8B, 0x04}, 2, kHasModRM, kHasSib | kHasDisp},
    {"Mode16BpSiDisp16", 2, {0x8B, 0x82, 0x34, 0x12}, 4, kFrameBased | kHasDisp, kDisp8},
    {"TestByteImmediate", 4, {0xF6, 0xC0, 0x05}, 3, kHasImm | kImm8, 0},
    {"NotHasNoImmediate", 4, {0xF6, 0xD0}, 2, 0, kHasImm},
    {"TestWordImmediate", 4, {0xF7, 0xC0, 1, 2, 3, 4}, 6, kHasImm, kImm8},
    {"Mode16TestWordImmediate", 2, {0xF7, 0xC0, 1, 2}, 4, kHasImm, kImm8},
    {"FarCall32", 4, {0x9A, 1, 2, 3, 4, 5, 6}, 7, kRawOperand | kHasDisp, 0},
    {"FarCall16", 2, {0x9A, 1, 2, 3, 4}, 5, kRawOperand, 0},
    {"Enter", 4, {0xC8, 0x10, 0x00, 0x00}, 4, kRawOperand | kHasImm | kImm8, 0},
    {"ReturnImmediate", 4, {0xC2, 0x08, 0x00}, 3, kRawOperand | kZeroSuspect, 0},
    {"TwoByte0F0F", 4, {0x0F, 0x0F}, 2, kOpcodeOnly, kHasModRM},
    {"TwoByte0F38", 4, {0x0F, 0x38}, 2, kOpcodeOnly, kHasModRM},
    {"TwoByte0F3A", 4, {0x0F, 0x3A}, 2, kOpcodeOnly, kHasModRM},
    {"NearJcc", 4, {0x0F, 0x84, 1, 2, 3, 4}, 6, kBranch | kCondCode | kHasDisp, kDisp8},
    {"Mode16NearJcc", 2, {0x0F, 0x84, 1, 2}, 4, kBranch | kCondCode, kDisp8},
    {"Movzx", 4, {0x0F, 0xB6, 0xC0}, 3, kHasModRM, kHasDisp},
    {"ShortJump", 4, {0xEB, 0x05}, 2, kBranch | kDisp8, 0},
    {"Call32", 4, {0xE8, 1, 2, 3, 4}, 5, kHasDisp, kBranch},
    {"Call16", 2, {0xE8, 1, 2}, 3, kHasDisp, kBranch},
    {"Mode16OperandPrefix", 2, {0x66, 0xB8, 1, 2, 3, 4}, 6, kHasImm, 0},
    {"MovAbsoluteAccumulator", 4, {0xA1, 1, 2, 3, 4}, 5, kAbsAddress | kHasDisp, 0},
    {"ShiftImmediate", 4, {0xC1, 0xE0, 0x04}, 3, kShiftCount | kImm8, 0},
    {"ModrmDisp32Imm32", 4, {0xC7, 0x85, 1, 2, 3, 4, 5, 6, 7, 8}, 10, kFrameBased | kHasImm | kImmAlt, kImm8},
    {"RepeatedPrefixes", 4, {0xF3, 0x66, 0x66, 0xA5}, 4, kOpcodeOnly, 0},
};

// GoogleTest builds the test names from the case names, so these must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Examples, ClassifierLength, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(Classifier, OperandPrefixSetsSizeAndRepeatDoesNotToggle) {
    // Each size prefix stands here twice. If a repeat switched the size back, both sizes would be
    // 4 again. The opcode comes after all four prefixes, at offset 4.
    EncodingFilter e({0x66, 0x66, 0x67, 0x67, 0x90}, 4);
    InstructionLayout layout;
    classifyInstruction(e.filter, 0, layout);
    EXPECT_EQ(e.filter.operandSize, 2);
    EXPECT_EQ(e.filter.addressSize, 2);
    EXPECT_EQ(layout.opcodeAt, 4u);
    EXPECT_EQ(e.filter.opcode, 0x90);
}

TEST(Classifier, DataEndingInPrefixesIsOneInstructionOfPrefixes) {
    EncodingFilter e({0x90, 0xF3, 0x66}, 4);
    InstructionLayout layout;
    // Starts at offset 1, behind the NOP. The layout's end is an offset into the data, not a
    // length, so it is 3 for these two bytes. With no opcode to find, the last prefix stands in as
    // the opcode, with flag word 0.
    classifyInstruction(e.filter, 1, layout);
    EXPECT_TRUE(layout.prefixesOnly);
    EXPECT_EQ(layout.end, 3u);
    EXPECT_EQ(e.filter.opcode, 0x66);
    EXPECT_EQ(e.filter.flags, 0u);
}

TEST(Classifier, BytesPastTheEndReadAsZero) {
    // E8 and two bytes: the displacement's missing bytes are zeros.
    EncodingFilter e({0xE8, 0x34, 0x12}, 4);
    InstructionLayout layout;
    classifyInstruction(e.filter, 0, layout);
    // The end is where the full instruction would stop, so it can lie beyond the data: 5 here with
    // only 3 bytes present. Code that copies up to it has to keep the data's size in mind.
    EXPECT_EQ(layout.end, 5u);
    EXPECT_EQ(readSigned(e.filter, 1, 4), 0x1234);
}

TEST(Classifier, WideIsOddOpcodesAndX87Escapes) {
    EXPECT_EQ(wideOf(0x8B), 1u);
    EXPECT_EQ(wideOf(0x8A), 0u);
    // D8 and DE are even, so the low bit alone would give 0; they count as wide because they are
    // x87 escapes. Two-byte opcodes are passed with 0F as the high byte and go by the low bit, as
    // 0FB7 and 0FB6 show.
    EXPECT_EQ(wideOf(0xD8), 1u);
    EXPECT_EQ(wideOf(0xDE), 1u);
    EXPECT_EQ(wideOf(0x0FB7), 1u);
    EXPECT_EQ(wideOf(0x0FB6), 0u);
}

TEST(Classifier, OnlyPrefixesHaveFlagWordZero) {
    const uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    int zeros = 0;
    for (int b = 0; b < 256; ++b) {
        zeros += kOneByteFlags[b] == 0;
        EXPECT_NE(kTwoByteFlags[b], 0) << b;
    }
    // The count and the list work together: eleven zero entries in all, and the eleven listed
    // prefixes are all zero, so no other opcode can be. A new table entry left at 0 would be taken
    // for a prefix and fails here.
    EXPECT_EQ(zeros, 11);
    for (uint8_t p : prefixes)
        EXPECT_EQ(kOneByteFlags[p], 0) << int(p);
}

}  // namespace
