// The segmentation trick in process: per-group trick texts, the piece records
// in the header stream, the level, the stream list and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "base/trick_parameter.h"
#include "tests/segmentation/segmentation_fixtures.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tricks/segmentation/group_trick_texts.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segmentation_trick.h"
#include "tricks/trick_chain.h"

namespace {

void appendBE32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

TrickRoundTrip roundTripChain(const Bytes& data, const char* trickText) {
    return roundTripThroughArchive(
        data, [trickText](StreamBuffer*& list) { encodeTrickChain(testContext(), trickText, list); },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 48);
}

// A chain of `count` one-piece groups.
std::vector<Segment> groupChain(size_t count) {
    std::vector<Segment> groups(count);
    for (size_t i = 0; i < count; ++i) {
        groups[i].start = static_cast<uint32_t>(10 * i);
        groups[i].length = groups[i].groupLength = 10;
        groups[i].next = i + 1 < count ? &groups[i + 1] : nullptr;
    }
    return groups;
}

// A header stream made current for a direct call of the trick chain.
struct HeaderScope {
    StreamBuffer* header = new StreamBuffer(1024, 2, nullptr);
    HeaderScope() { testContext().header = header; }
    ~HeaderScope() {
        testContext().header = nullptr;
        delete header;
    }
};

// A trick text that nests `levels` segmentations: each level's only
// per-group text starts the next one, the innermost gives trick 0.
std::string nestedTrickText(int levels) {
    std::string text = "1";
    for (int i = 1; i < levels; ++i)
        text += "(x,(5),(0)(1";
    return text + "(x,(5),(0)(0";
}

}  // namespace

TEST(GroupTrickTexts, Examples) {
    const struct {
        const char* text;  // after the trick number
        size_t groups;
        uint32_t level;
        std::vector<std::string> texts;  // each group's text
        const char* rest;
    } cases[] = {
        {"(6),(0)(2(12)),(1)(0)", 3, 6, {"0)", "2(12)),(1)(0)", "2(12)),(1)(0)"}, ""},
        {",(2)(0)", 2, 5, {"3", "0)"}, ""},
        {",(5)(0)", 2, 5, {"3", "3"}, ""},
        {"(3),(0)(4),(2)(5)", 3, 3, {"4),(2)(5)", "5)", "4),(2)(5)"}, ""},
        {",(1)(2),(3)(4)x", 3, 5, {"2),(3)(4)x", "3", "4)x"}, "x"},
        {"(12),(1000)(0)", 2, 9, {"3", "3"}, ""},  // K is at most 999
        {",(0)", 2, 5, {"", ""}, ""},               // the list ends right after (K): trick 0
        {",", 2, 5, {"", "3"}, ""},                 // no (K): the first group
        {"(2)x,(0)(0)", 2, 2, {"3", "3"}, "x,(0)(0)"},
    };
    for (const auto& c : cases) {
        std::vector<Segment> groups = groupChain(c.groups);
        const char* position = c.text;
        EXPECT_EQ(parseTrickParameter(position, 0, 9, 5), c.level) << c.text;
        EXPECT_STREQ(assignGroupTrickTexts(position, &groups[0]), c.rest) << c.text;
        for (size_t g = 0; g < c.groups; ++g)
            EXPECT_STREQ(groups[g].trickText, c.texts[g].c_str()) << c.text << " group " << g + 1;
    }
}

TEST(SegmentationTrick, PieceRecordsOfThreeGroups) {
    // Group 1: A (0, 150) and B (400, 30); group 2: C (150, 250); group 3: D (430, 70).
    Segment a, b, c, d;
    a = {150, 180, 0, 0, 0, 0, "0", &c, &b};
    b = {30, 30, 0, 0, 0, 400, "0", nullptr, nullptr};
    c = {250, 250, 0, 0, 0, 150, "0", &d, nullptr};
    d = {70, 70, 0, 0, 0, 430, "0", nullptr, nullptr};
    const Bytes data = randomBytes(500, 3);
    const TrickRoundTrip result = roundTripThroughArchive(
        data,
        [&a](StreamBuffer*& list) {
            testContext().header->putByte(1);
            testContext().header->putBE32(500);
            StreamBuffer* groups = emitGroups(testContext(), list->begin(), &a, trickChainCalls());
            delete list;
            list = groups;
        },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 48);

    Bytes expected = {1};
    appendBE32(expected, 500);
    const uint32_t records[4][3] = {{150, 0, 1}, {30, 250, 0}, {250, 0, 0}, {70, 30, 0}};
    const Bytes trickAndMore[4] = {{}, {0, 1}, {0, 1}, {0, 0}};  // after B, C and D
    for (int i = 0; i < 4; ++i) {
        appendBE32(expected, records[i][0]);
        appendBE32(expected, records[i][1]);
        expected.push_back(static_cast<uint8_t>(records[i][2]));
        expected.insert(expected.end(), trickAndMore[i].begin(), trickAndMore[i].end());
    }
    const size_t entryHeader = result.header.size() - expected.size();
    EXPECT_EQ(Bytes(result.header.begin() + static_cast<long>(entryHeader), result.header.end()), expected);
    EXPECT_TRUE(result.restored == data);
    EXPECT_TRUE(result.consumedExactly);
}

TEST(SegmentationTrick, UndividedDataGiveOneGroupOfOnePiece) {
    // The length, the length again, gap 0, more-pieces 0, the group's trick
    // bytes (by default those of the executable trick), more-groups 0.
    // Text that is no code goes on to the text trick, which reads the dictionary.
    const ScopedDirectory dictionary(dictionaryDirectory());
    const Bytes data = wordText(5000, 8);
    const struct {
        const char* segmentation;
        const char* group;
    } cases[] = {{"1", "3"}, {"1,(0)(0)", "0"}, {"1(3),(1)(4(1))", "4(1))"}};
    for (const auto& c : cases) {
        const TrickRoundTrip result = roundTripChain(data, c.segmentation);
        Bytes expected = {1};
        appendBE32(expected, 5000);
        appendBE32(expected, 5000);
        appendBE32(expected, 0);
        expected.push_back(0);
        const Bytes groupBytes = roundTripChain(data, c.group).header;
        expected.insert(expected.end(), groupBytes.begin(), groupBytes.end());
        expected.push_back(0);
        EXPECT_EQ(result.header, expected) << c.segmentation;
        EXPECT_TRUE(result.restored == data) << c.segmentation;
        EXPECT_TRUE(result.consumedExactly) << c.segmentation;
    }
}

TEST(SegmentationTrick, LevelDefaultsTo5AndStaysWithin0To9) {
    // Cut into three groups at level 5, left whole at level 0.
    const Bytes data = joinBytes({wordText(50000, 1), randomBytes(50000, 2), smoothSignal(50000, 3), Bytes(50000, 0),
                                  wordText(50000, 4), smoothSignal(50000, 5)});
    const TrickRoundTrip byDefault = roundTripChain(data, "1,(0)(0)");
    EXPECT_EQ(byDefault.header, roundTripChain(data, "1(5),(0)(0)").header);
    EXPECT_EQ(roundTripChain(data, "1(12),(0)(0)").header, roundTripChain(data, "1(9),(0)(0)").header);
    const TrickRoundTrip levelZero = roundTripChain(data, "1(0),(0)(0)");
    EXPECT_EQ(levelZero.header.size(), 1u + 4 + 9 + 1 + 1);
    EXPECT_GT(byDefault.header.size(), levelZero.header.size());
    EXPECT_TRUE(byDefault.restored == data);
    EXPECT_TRUE(levelZero.restored == data);
}

TEST(SegmentationTrick, GroupStreamsTakeThePlaceOfTheInput) {
    const Bytes data = joinBytes({wordText(50000, 1), randomBytes(50000, 2), wordText(50000, 3)});
    HeaderScope scope;
    StreamBuffer* tail = new StreamBuffer(16, 5, nullptr);
    StreamBuffer* list = bufferFromBytes(data);
    list->next = tail;
    encodeTrickChain(testContext(), "1,(0)(0)", list);
    // Two groups of trick 0: the texts, then the random bytes; the old successor follows.
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->maxOrder, 128);
    EXPECT_EQ(list->next->next, tail);
    EXPECT_EQ(static_cast<size_t>(list->capacity + list->next->capacity), data.size());
    delete list;
}

TEST(SegmentationTrick, NestingStopsBeyond1000Levels) {
    const Bytes data = bytesOf("nested segmentations of a short text\n");
    const std::string deepest = nestedTrickText(1000);
    const TrickRoundTrip result = roundTripChain(data, deepest.c_str());
    EXPECT_TRUE(result.restored == data);
    EXPECT_TRUE(result.consumedExactly);

    HeaderScope scope;
    StreamBuffer* list = bufferFromBytes(data);
    const std::string tooDeep = nestedTrickText(1001);
    try {
        encodeTrickChain(testContext(), tooDeep.c_str(), list);
        ADD_FAILURE() << "1001 nested segmentations were encoded";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "segmentation nested deeper than 1000 levels");
    }
    delete list;
    // The bound counts the levels in progress: after the error a new search starts at level 1.
    EXPECT_TRUE(roundTripChain(data, "1,(0)(0)").restored == data);
}
