// The trick table: its records, the -a candidates, the -t reading of each trick's parameter, the manual page, and the stream ceilings against what the encoders make.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/cli/trick_text_check.h"
#include "base/stream_buffer.h"
#include "tests/exe/generated_code.h"
#include "tests/sampled/sampled_signals.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/trick_chain.h"
#include "tricks/trick_table.h"
#include "tricks/trick_text.h"

namespace {

// The tests hold the trick table against everything that draws on it: lookup by number, the
// automatic candidate lists, the check of trick texts, the manual page and finally the encoders
// and decoders. Many expectations are built in a loop from the records themselves, so they follow
// a changed record, while a few literals pin numbers, order and ranges and must be edited by hand
// when a trick is added. The later tests send real data through an archive and back, using one
// test context whose settings carry over from call to call.
TEST(TrickTable, OneRecordPerNumberInIncreasingOrder) {
    const std::vector<TrickRecord>& table = trickTable();
    ASSERT_EQ(table.size(), 6u);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].number, static_cast<int>(i));
        // Addresses are compared, so the lookup has to return the table's own record and not a
        // copy of it.
        EXPECT_EQ(findTrick(table[i].number), &table[i]);
        EXPECT_NE(table[i].decode, nullptr) << table[i].name;
        EXPECT_GT(table[i].workingCopies, 0u) << table[i].name;
        // Only trick 0 leaves the data as they are.
        EXPECT_EQ(table[i].encode == nullptr, table[i].number == kTrickNone) << table[i].name;
    }
    // -1 and 6 are the direct neighbours of the valid range 0 to 5, so an off-by-one in the lookup
    // shows here. A seventh trick makes 6 valid and also changes the list below.
    for (int unknown : {-1, 6, 12, 255})
        EXPECT_EQ(findTrick(unknown), nullptr) << unknown;
    EXPECT_EQ(availableTrickList(), "0, 1, 2, 3, 4, 5");
}

TEST(TrickTable, AutoCandidatesInTheirOrderOfPreference) {
    // The order decides ties between candidates, and so the archive -a writes.
    EXPECT_EQ(autoTrickCandidates(), (std::vector<int>{0, 2, 4, 5, 3, 1}));
    std::set<int> ranks;
    for (const TrickRecord& trick : trickTable())
        if (trick.autoRank >= 0) {
            // insert reports false in second when the rank is already in the set. Two equal ranks
            // would leave the order of those candidates undecided by rank; negative ranks take no
            // part.
            EXPECT_TRUE(ranks.insert(trick.autoRank).second) << trick.name << " shares its rank";
        }
}

TEST(TrickTable, AutoWholeFileTextsComeFromTheRecords) {
    // -a's whole-file candidates in their order of preference: each trick
    // with its default, then its extra parameters; segmentation is searched apart.
    EXPECT_EQ(autoWholeFileTexts(),
              (std::vector<std::string>{"0", "2", "2(15)", "2(29)", "4", "4(1)", "5", "3"}));
    for (const TrickRecord& trick : trickTable())
        for (uint32_t parameter : trick.autoParameters) {
            // The assertion stops the test before the next lines dereference a null range, so a
            // trick without a parameter has to keep its list of extra parameters empty.
            ASSERT_NE(trick.parameter, nullptr) << trick.name;
            EXPECT_LE(parameter, trick.parameter->highest) << trick.name;
            EXPECT_GE(parameter, trick.parameter->lowest) << trick.name;
            // Trick 2 shows why: its default is 31, so an extra parameter of 31 would add "2(31)"
            // beside "2" and try the same coding twice.
            EXPECT_NE(parameter, trick.parameter->fallback) << trick.name << ": the default is weighed anyway";
        }
}

TEST(TrickTable, ParametersAsTheTricksReadThem) {
    // The literals matter because the test of the trick text check takes its bounds from the
    // records and would follow a changed bound without failing.
    EXPECT_EQ(findTrick(1)->parameter->highest, 9u);
    EXPECT_EQ(findTrick(2)->parameter->fallback, 31u);
    EXPECT_EQ(findTrick(4)->parameter->highest, 1u);
    for (int none : {0, 3, 5})
        EXPECT_EQ(findTrick(none)->parameter, nullptr) << none;
    // Only segmentation reads trick texts after its parameter.
    for (const TrickRecord& trick : trickTable())
        EXPECT_EQ(trick.readsGroupTexts, trick.number == kTrickSegmentation) << trick.name;
}

TEST(TrickTable, TheTrickTextCheckReadsEachRecordsRange) {
    for (const TrickRecord& trick : trickTable()) {
        const std::string n = std::to_string(trick.number);
        SCOPED_TRACE(n);
        // An empty result means the text is taken as written; otherwise the result is the text as
        // it will really be read. With trick 4, whose highest parameter is 1, "4(1)" gives "" and
        // "4(2)" gives "4(1)".
        EXPECT_EQ(trickTextReading(n.c_str()), "");
        if (trick.parameter == nullptr) {
            EXPECT_EQ(trickTextReading((n + "(1)").c_str()), n);
            continue;
        }
        const TrickParameterRange& range = *trick.parameter;
        const std::string lowest = n + "(" + std::to_string(range.lowest) + ")";
        const std::string highest = n + "(" + std::to_string(range.highest) + ")";
        const std::string fallback = n + "(" + std::to_string(range.fallback) + ")";
        EXPECT_EQ(trickTextReading(lowest.c_str()), "");
        EXPECT_EQ(trickTextReading(highest.c_str()), "");
        EXPECT_EQ(trickTextReading((n + "(" + std::to_string(range.highest + 1) + ")").c_str()), highest);
        // Empty parentheses select the default, not the lowest value: "2()" reads as "2(31)".
        EXPECT_EQ(trickTextReading((n + "()").c_str()), fallback);
    }
    // A number without a record draws no correction from this check, while an empty text is
    // reported as trick 0.
    EXPECT_EQ(trickTextReading("6"), "");
    EXPECT_EQ(trickTextReading(""), "0");
}

// The TRICKS section of the manual page, one entry per .TP paragraph.
std::vector<std::string> manualTrickEntries() {
    const Bytes page = readFileBytes(sourceDir() + "/doc/nimbolt.1");
    const std::string text(page.begin(), page.end());
    const size_t start = text.find(".SH TRICKS\n");
    // When no heading follows, end is npos, and end - start is still at least the rest of the
    // page, so substr runs to its end.
    const size_t end = text.find("\n.SH ", start + 1);
    std::vector<std::string> entries;
    // A page without the section yields no entries, which then fails the caller's comparison with
    // the table size.
    if (start == std::string::npos)
        return entries;
    const std::string section = text.substr(start, end - start);
    for (size_t at = section.find(".TP\n"); at != std::string::npos;) {
        const size_t next = section.find(".TP\n", at + 4);
        // The 4 is the length of ".TP\n". With marks at 10 and 50 the entry is the 36 characters
        // from 14 to 49; the last entry runs to the end of the section.
        entries.push_back(section.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
        at = next;
    }
    return entries;
}

TEST(TrickTable, TheManualPageDescribesEveryRecord) {
    const std::vector<std::string> entries = manualTrickEntries();
    // Entries and records are paired by index, so the page must list the tricks in table order,
    // and unequal sizes must stop the test before the table is indexed.
    ASSERT_EQ(entries.size(), trickTable().size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TrickRecord& trick = trickTable()[i];
        const std::string n = std::to_string(trick.number);
        SCOPED_TRACE(entries[i]);
        if (trick.parameter == nullptr) {
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test.
            EXPECT_EQ(entries[i].rfind(".B " + n + "\n", 0), 0u);
            continue;
        }
        const TrickParameterRange& range = *trick.parameter;
        EXPECT_EQ(entries[i].rfind(".BI " + n + "( " + trick.parameterLetter + " )\n", 0), 0u);
        const std::string values = "in [" + std::to_string(range.lowest) + ", " + std::to_string(range.highest) +
                                   "], default " + std::to_string(range.fallback);
        EXPECT_NE(entries[i].find(values), std::string::npos) << values;
    }
}

TEST(TrickText, NumberAndParameters) {
    // The two long numbers are 2^32 + 4 and -2^32 + 4. Both would wrap to 4 in 32 bits and pass
    // for a real trick, so they must saturate instead.
    const struct {
        const char* text;
        int number;
        // The parameters start one character into the text, however long the number is: "12" gives
        // number 12 but parameters "2(...)"-style from the "2". Only the empty text stays at 0, so
        // the pointer never passes the terminator.
        int parametersAt;
    } cases[] = {
        {"2(12)", 2, 1}, {"12", 12, 1}, {" 2(12)", 2, 1}, {"-1", -1, 1}, {"+4", 4, 1},
        {"x", 0, 1},     {"", 0, 0},    {"4294967300", INT32_MAX, 1}, {"-4294967292", INT32_MIN, 1},
    };
    for (const auto& c : cases) {
        const TrickTextStart start = readTrickText(c.text);
        EXPECT_EQ(start.number, c.number) << c.text;
        EXPECT_EQ(start.parameters, c.text + c.parametersAt) << c.text;
    }
}

// The largest stream ceiling of any trick: a bound for the streams of tricks nested in another.
int64_t largestCeiling(int64_t length) {
    int64_t largest = 0;
    for (const TrickRecord& trick : trickTable())
        if (trick.streamCeiling != nullptr)
            largest = std::max(largest, trick.streamCeiling(length));
    return largest;
}

// The piece is a std::string so that zero bytes inside it survive; a caller must then give the
// length, as with the 7 bytes of "record\0".
Bytes repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return bytesOf(text);
}

TEST(TrickTable, EveryStreamFitsItsTricksCeilingAndDecodesUnderIt) {
    ScopedDirectory inside(dictionaryDirectory());
    const struct {
        const char* trickText;
        Bytes data;
    } cases[] = {
        {"0", randomBytes(3000, 7)},
        {"2", repeated("Mixed CASE, words; and. PUNCTUATION!! eVeRy  way\n", 60)},
        {"2(0)", bytesOf("plain text, no stage at all")},
        {"2(31)", repeated("the The THE tHe. ", 200)},
        {"3", generate16BitCode(20000, 3)},
        {"4", sineWords(4000, 2)},
        {"4", taggedWords(6000, 5)},
        {"4", sineBytes(5000, 1)},
        {"5", Bytes(1000, 0)},  // every record empty: the ceiling exactly
        {"5", repeated(std::string("record\0", 7), 300)},
        {"1", [] {
             // Text followed by code gives the trick two kinds of data in one input.
             Bytes mixed = repeated("words of text, and more words of text. ", 80);
             const Bytes code = generate16BitCode(8000, 9);
             mixed.insert(mixed.end(), code.begin(), code.end());
             return mixed;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trickText);
        const TrickRecord* trick = findTrick(readTrickText(c.trickText).number);
        ASSERT_NE(trick, nullptr);
        const int64_t length = static_cast<int64_t>(c.data.size());
        // A trick without a ceiling of its own is held to the largest one in the table, since its
        // streams may come from tricks nested in it.
        const int64_t ceiling = trick->streamCeiling != nullptr ? trick->streamCeiling(length) : largestCeiling(length);
        int streams = 0;
        const TrickRoundTrip result = roundTripThroughArchive(
            c.data,
            [&](StreamBuffer*& list) {
                encodeTrickChain(testContext(), c.trickText, list);
                for (const StreamBuffer* s = list; s != nullptr; s = s->next, ++streams)
                    EXPECT_LE(s->capacity, ceiling) << "stream " << streams;
            },
            [&](FILE* archive) {
                // Decoding as an entry does: every stream under the ceilings the restored length gives.
                testContext().decodeLength = length;
                StreamBuffer* restored = decodeTrickChain(testContext(), archive);
                // The context outlives this case, so the length is reset; otherwise later decodes
                // would run under the ceilings of this input.
                testContext().decodeLength = -1;
                return restored;
            },
            48);
        // Without this, an encoder that produced no streams would pass the ceiling check
        // unexamined.
        EXPECT_GT(streams, 0);
        ASSERT_FALSE(result.header.empty());
        EXPECT_EQ(result.header[0], trick->number);
        EXPECT_EQ(result.restored, c.data);
        EXPECT_TRUE(result.consumedExactly);
    }
}

TEST(TrickTable, ChainCallsCodeWithAnotherTrickWithoutItsNumber) {
    // The sampled-data trick hands text on as the text trick codes it, but
    // the header stream says only "sampled, text layout" (8), never trick 2.
    ScopedDirectory inside(dictionaryDirectory());
    const Bytes text = repeated("An ordinary English sentence, with words and spaces.\n", 40);
    const TrickRoundTrip viaSampled = roundTripThroughArchive(
        text, [](StreamBuffer*& list) { encodeTrickChain(testContext(), "4", list); },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 48);
    // Both directions are told the trick by the caller, because the header written this way holds
    // no number from which a decoder could choose.
    const TrickRoundTrip direct = roundTripThroughArchive(
        text, [](StreamBuffer*& list) { trickChainCalls().encodeWith(testContext(), kTrickText, "", list); },
        [](FILE* archive) { return trickChainCalls().decodeWith(testContext(), kTrickText, archive); }, 48);
    // The iterator begin() + 2 below needs at least two header bytes.
    ASSERT_GE(viaSampled.header.size(), 2u);
    EXPECT_EQ(viaSampled.header[0], kTrickSampled);
    EXPECT_EQ(viaSampled.header[1], 8);
    // After the trick number and the layout byte, the header must match the direct call byte for
    // byte; an extra trick number would shift the rest and fail here.
    EXPECT_EQ(Bytes(viaSampled.header.begin() + 2, viaSampled.header.end()), direct.header);
    EXPECT_EQ(direct.restored, text);
    EXPECT_EQ(viaSampled.restored, text);
}

}  // namespace
