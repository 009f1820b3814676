// Tests of the code scan: plausibility rules, data regions with the return point and prologues, evidence and acceptance.
#include "tricks/exe/code_scan.h"

#include <gtest/gtest.h>

#include "tests/exe/exe_test_support.h"
#include "tricks/exe/instruction_classifier.h"

namespace {

const Bytes kMovFromFrame = {0x8B, 0x45, 0x08};  // MOV EAX, [EBP+8]: evidence of code

bool scan(const Bytes& data, int mode, CodeScan& result) {
    EncodingFilter e(data, mode);
    return scanCode(e.filter, result);
}

bool implausibleAt(const Bytes& data, int mode, uint32_t at = 0) {
    EncodingFilter e(data, mode);
    InstructionLayout layout;
    int64_t after;
    return judgeInstructionAt(e.filter, at, layout, after);
}

TEST(CodeScan, NopsAloneAreNotCode) {
    CodeScan s;
    EXPECT_FALSE(scan(Bytes(200, 0x90), 4, s));
    ASSERT_EQ(s.regions.size(), 1u);
    EXPECT_EQ(s.regions[0].begin, 0);
    EXPECT_EQ(s.regions[0].end, 200);
}

TEST(CodeScan, OneMovFromTheFrameMakesThemCode) {
    Bytes data(200, 0x90);
    std::copy(kMovFromFrame.begin(), kMovFromFrame.end(), data.begin() + 100);
    CodeScan s;
    EXPECT_TRUE(scan(data, 4, s));
    ASSERT_EQ(s.regions.size(), 1u);
    EXPECT_EQ(s.regions[0].begin, 200);
    EXPECT_EQ(s.regions[0].end, 200);
    EXPECT_EQ(s.codeBytes, 200);
}

// A stretch [0, n) with evidence, closed by an implausible instruction at n.
struct StretchCase {
    int mode;
    int64_t stretch;
    bool accepted;
};

TEST(CodeScan, MinimumStretchPerMode) {
    const StretchCase cases[] = {{2, 8, false}, {2, 9, true}, {4, 89, false}, {4, 90, true}};
    for (const StretchCase& c : cases) {
        Bytes data(200, 0x90);
        std::copy(kMovFromFrame.begin(), kMovFromFrame.end(), data.begin());
        EncodingFilter e(data, c.mode);
        CodeScan s;
        s.mode = c.mode;
        s.minStretch = c.mode == 2 ? 8 : 89;
        s.length = 200;
        s.regions.assign(1, DataRegion{0, 0});
        markData(e.filter, s, c.stretch, c.stretch + 1, kNoReturnPoint);
        EXPECT_EQ(s.codeBytes, c.accepted ? c.stretch : 0) << c.mode << " " << c.stretch;
        EXPECT_EQ(s.regions.back().begin, c.accepted ? c.stretch : 0);
        EXPECT_EQ(s.regions.back().end, c.stretch + 1);
    }
}

// Regions [100, 102) and then [300, 301) around accepted stretches: the short
// first region is dropped unless its first or second byte is 27.
TEST(CodeScan, ShortRegionIsDroppedUnlessItStartsWithEscapeByte) {
    struct Case {
        int at;          // where a 27 is put (-1: nowhere)
        size_t regions;  // regions after the second stretch
    } cases[] = {{-1, 1}, {100, 2}, {101, 2}, {102, 1}};
    for (const Case& c : cases) {
        Bytes data(400, 0x90);
        for (int p : {0, 200})
            std::copy(kMovFromFrame.begin(), kMovFromFrame.end(), data.begin() + p);
        if (c.at >= 0)
            data[c.at] = 0x27;
        EncodingFilter e(data, 4);
        CodeScan s;
        s.length = 400;
        s.regions.assign(1, DataRegion{0, 0});
        markData(e.filter, s, 100, 102, kNoReturnPoint);
        markData(e.filter, s, 300, 301, kNoReturnPoint);
        EXPECT_EQ(s.regions.size(), c.regions) << c.at;
        EXPECT_EQ(s.regions.back().begin, 300);
        EXPECT_EQ(s.codeBytes, 100 + 198);
    }
}

TEST(CodeScan, EmptyFirstRegionStaysWhenSecondByteIsEscapeByte) {
    // B0 27 (MOV AL, 27h) at the start, then code and a data run.
    Bytes data = concat({{0xB0, 0x27}, repeatBytes(kMovFromFrame, 60), Bytes(8, 0xF4)});
    CodeScan s;
    scan(data, 4, s);
    ASSERT_GE(s.regions.size(), 2u);
    EXPECT_EQ(s.regions[0].begin, 0);
    EXPECT_EQ(s.regions[0].end, 0);
}

TEST(CodeScan, RegionAfterReturnBeginsBehindItAndResumesAtPrologue) {
    // 120 bytes of code, RET at 120, two NOPs, an implausible HLT at 123,
    // three NOPs, then PUSH EBP at 127.
    Bytes data = concat({repeatBytes(kMovFromFrame, 40), {0xC3, 0x90, 0x90, 0xF4, 0x90, 0x90, 0x90, 0x55},
                         repeatBytes(kMovFromFrame, 40)});
    CodeScan s;
    scan(data, 4, s);
    ASSERT_GE(s.regions.size(), 1u);
    EXPECT_EQ(s.regions[0].begin, 121);  // right after the RET
    EXPECT_EQ(s.regions[0].end, 127);    // the scan resumes at the 55
}

TEST(CodeScan, WithoutPrologueTheScanResumesAfterTheInstruction) {
    Bytes data = concat({repeatBytes(kMovFromFrame, 40), {0xC3, 0x90, 0x90, 0xF4}, Bytes(60, 0x90),
                         repeatBytes(kMovFromFrame, 40)});
    CodeScan s;
    scan(data, 4, s);
    EXPECT_EQ(s.regions[0].begin, 121);
    EXPECT_EQ(s.regions[0].end, 124);
}

TEST(CodeScan, RunOfZerosIsOneImplausibleInstruction) {
    Bytes data = concat({repeatBytes(kMovFromFrame, 40), Bytes(10, 0x00), repeatBytes(kMovFromFrame, 40)});
    CodeScan s;
    scan(data, 4, s);
    EXPECT_EQ(s.regions[0].begin, 120);
    EXPECT_EQ(s.regions[0].end, 130);
}

TEST(CodeScan, AcceptanceThresholdOfCodeBytes) {
    // Stretch A, three HLT (a region of three bytes, kept), stretch B, one HLT:
    // two regions and codeBytes = A + B, for L = A + B + 4 < 4100.
    for (int extra : {0, 1}) {
        Bytes a = concat({repeatBytes(kMovFromFrame, 311), {0x90}});  // 934 bytes
        Bytes b = concat({repeatBytes(kMovFromFrame, 30), Bytes(extra, 0x90)});
        Bytes data = concat({a, Bytes(3, 0xF4), b, {0xF4}});
        CodeScan s;
        const bool accepted = scan(data, 4, s);
        EXPECT_EQ(s.regions.size(), 2u);
        EXPECT_EQ(s.codeBytes, 1024 + extra);
        EXPECT_EQ(accepted, extra == 1);
    }
}

TEST(CodeScan, NearCallTargetBoundsAtLength1000) {
    struct Case {
        int32_t target;
        bool implausible;
    } cases[] = {{1996, false}, {1997, true}, {-2004, false}, {-2005, true}};
    for (const Case& c : cases) {
        Bytes data(1000, 0x90);
        const uint32_t d = static_cast<uint32_t>(c.target - 5);
        data[0] = 0xE8;
        for (int i = 0; i < 4; ++i)
            data[1 + i] = static_cast<uint8_t>(d >> (8 * i));
        EXPECT_EQ(implausibleAt(data, 4), c.implausible) << c.target;
    }
}

TEST(CodeScan, PlausibilityRules) {
    struct Case {
        const char* name;
        int mode;
        Bytes bytes;
        bool implausible;
    } cases[] = {
        {"Rare", 4, {0xF4}, true},
        {"AddWithSibZero", 4, {0x00, 0x04, 0x00}, true},
        {"AddWithSibNonZero", 4, {0x00, 0x04, 0x01}, false},
        {"ZeroZeroZero", 4, {0x00, 0x00, 0x00}, true},
        {"ZeroZeroOne", 4, {0x00, 0x00, 0x01}, false},
        {"ReturnZero", 4, {0xC2, 0x00, 0x00}, true},
        {"ReturnEight", 4, {0xC2, 0x08, 0x00}, false},
        {"AddDisp8Zero", 4, {0x00, 0x40, 0x00}, true},
        {"JccToNext", 4, {0x74, 0x00}, true},
        {"JmpToNextIsFine", 4, {0xEB, 0x00}, false},
        {"FarNegativeDisplacement", 4, {0x8B, 0x80, 0xFF, 0xFF, 0x7F, 0xFF}, true},
        {"LeaMayBeFarNegative", 4, {0x8D, 0x80, 0xFF, 0xFF, 0x7F, 0xFF}, false},
        {"IndirectCallAnything", 4, {0xFF, 0x90, 0x00, 0x00, 0x00, 0x80}, false},
        {"ShiftBy32", 4, {0xC1, 0xE0, 0x20}, true},
        {"ShiftBy31", 4, {0xC1, 0xE0, 0x1F}, false},
        {"AndAlZero", 4, {0x24, 0x00}, true},
        {"AndEaxZero", 4, {0x25, 0, 0, 0, 0}, true},
        {"TestZero", 4, {0xF6, 0xC0, 0x00}, true},
        {"TestWordZero", 4, {0xF7, 0xC0, 0, 0, 0, 0}, true},
        {"AndAxZeroReadsFourBytes", 2, {0x25, 0x00, 0x00, 0x01, 0x00}, false},
        {"AndAxZeroAtEnd", 2, {0x25, 0x00, 0x00}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(implausibleAt(c.bytes, c.mode), c.implausible) << c.name;
}

TEST(CodeScan, CallEvidenceOnlyIn32BitMode) {
    // 100 NOPs around a call to position 50: evidence in 32-bit mode only.
    Bytes data(100, 0x90);
    data[10] = 0xE8;
    data[11] = 35;  // target 10 + 5 + 35 = 50
    data[12] = data[13] = data[14] = 0;
    CodeScan s32, s16;
    EXPECT_TRUE(scan(data, 4, s32));
    EXPECT_FALSE(scan(data, 2, s16));
}

}  // namespace
