// Round trips of the whole text trick through a temporary archive: edge data, generated prose and the corpus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/test_context.h"
#include "tests/text/text_test_support.h"
#include "tricks/trick_chain.h"

namespace {

// Encodes data with the text trick, decodes it again and expects the same bytes, over edge cases,
// generated prose and corpus files. encodeText and decodeText are called directly instead of
// through the chain, so the first header byte here holds the stage flags, not a trick number.
// Tests that look at the coded streams install their own header buffer in the shared
// testContext(), encode, and clear the pointer again before that buffer goes out of scope. Encoder
// and decoder both run inside the dictionary directory, as word coding loads its dictionary from a
// file.
TrickRoundTrip roundTripText(const Bytes& data, const std::string& parameter) {
    ScopedDirectory inside(dictionaryDirectory());
    return roundTripThroughArchive(
        data, [&parameter](StreamBuffer*& list) { encodeText(testContext(), parameter.c_str(), list, trickChainCalls()); },
        [](FILE* archive) { return decodeText(testContext(), archive, trickChainCalls()); });
}

// Builds the bracketed form the parameter parser expects: 12 becomes "(12)". Without the opening
// bracket the number would be left unread and the default taken.
std::string parameterText(int value) { return "(" + std::to_string(value) + ")"; }

// Sizes are compared first so that a wrong length is reported as two numbers, and the contents
// through ASSERT_TRUE so that a mismatch does not print thousands of bytes. A failed ASSERT leaves
// this helper but not the loop of the calling test.
void expectRestored(const Bytes& data, const std::string& parameter, const std::string& name) {
    const TrickRoundTrip r = roundTripText(data, parameter);
    ASSERT_EQ(r.restored.size(), data.size()) << name << " " << parameter;
    ASSERT_TRUE(r.restored == data) << name << " " << parameter;
    ASSERT_TRUE(r.consumedExactly) << name << " " << parameter;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct EdgeData {
    std::string name;
    Bytes data;
};

std::vector<EdgeData> edgeData() {
    // The fixed seeds make these texts the same in each run, so a failing case can be repeated by
    // its name and parameter.
    const Bytes prose = generatedProse(12000, 66, false, true, 21);
    const Bytes proseCrlf = generatedProse(12000, 66, true, true, 22);
    // Each line feed is swapped for a carriage return, which keeps the length and the line layout
    // but leaves no line feed for the line stage to find.
    Bytes carriageReturnsOnly = prose;
    for (uint8_t& b : carriageReturnsOnly)
        if (b == '\n')
            b = '\r';
    Bytes everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(static_cast<uint8_t>(i));
    // Byte 22 lies in the range 22..24 that keeps a text from being word coded, so this case sends
    // prose through the other stages without that one. The bytes are overwritten, not inserted, so
    // the length stays 12000 if the generator returned that many.
    Bytes proseWithPairCodes = prose;
    proseWithPairCodes[500] = 22;
    proseWithPairCodes[501] = 0x11;
    proseWithPairCodes[502] = 0x11;
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"only spaces", Bytes(3000, ' ')},
        {"only line feeds", Bytes(3000, '\n')},
        {"only CR LF", concat({bytesOf(std::string(2000, ' ')), Bytes(2, '\r'), Bytes(2000, '\n')})},
        {"bytes 0..255", everyByte},
        {"bytes 0..255 after prose", concat({prose, everyByte})},
        {"prose", prose},
        {"prose in CR LF lines", proseCrlf},
        {"prose with CR without LF", carriageReturnsOnly},
        {"prose ending in spaces", concat({prose, Bytes(700, ' ')})},
        {"prose ending in line breaks", concat({prose, Bytes(50, '\n')})},
        {"prose ending in CR LF and spaces", concat({proseCrlf, bytesOf("\r\n  \r\n \r\n   ")})},
        {"prose ending in a capital", concat({prose, bytesOf("A")})},
        {"prose with control bytes 3, 4, 5", concat({prose, Bytes{3, 4, 5, 'a', 4}, prose})},
        {"prose with pair-code bytes", proseWithPairCodes},
        {"prose with long space runs", concat({prose, bytesOf("a"), Bytes(1000, ' '), bytesOf("b"), prose})},
    };
}

// The values 0 to 31 cover each on/off combination of the five stage bits. With the empty
// parameter that makes 33 round trips for each of the 17 inputs, 561 in all.
TEST(TextTrick, EdgeDataRoundTripsWithEveryParameterValue) {
    for (const EdgeData& e : edgeData()) {
        expectRestored(e.data, "", e.name);
        for (int value = 0; value < 32; ++value)
            expectRestored(e.data, parameterText(value), e.name);
    }
}

// Checks what the encoder leaves behind rather than the round trip: the returned parameter
// position, the flag byte, and the order cap, variant and place of each stream in the list.
TEST(TextTrick, ProseGetsEveryStageAndItsStreams) {
    ScopedDirectory inside(dictionaryDirectory());
    const Bytes prose = generatedProse(30000, 70, false, true, 11);
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    StreamBuffer* list = bufferFromBytes(prose);
    // Stands for a stream that already follows the input. The side streams must be linked in
    // between the main stream and this one, without dropping it from the end.
    StreamBuffer* rest = new StreamBuffer(0, 5, nullptr);
    list->next = rest;
    const char* parameter = "(31)x";
    // The encoder returns the position just behind its parameter: "(31)" is four characters, so
    // the result must point at the x, where a chain would go on reading.
    EXPECT_EQ(encodeText(testContext(), parameter, list, trickChainCalls()), parameter + 4);
    // The context holds a plain pointer to a local buffer, so it is cleared before that buffer is
    // destroyed.
    testContext().header = nullptr;
    header.trimAndRewind();
    const int flags = header.begin()[0];
    // Masking leaves the case and word bits out of this check, because word coding can be switched
    // off. The next two expectations follow whichever of those bits were set.
    EXPECT_EQ(flags & (kTextLines | kTextSpaceRuns | kTextPunctuation), kTextLines | kTextSpaceRuns | kTextPunctuation);
    EXPECT_EQ(list->maxOrder, (flags & 2) != 0 ? testContext().modelOrder : 128);  // word coding caps at the entry's order
    // Variant 30 needs both low bits, case coding (1) and word coding (2). With either one missing
    // the main stream keeps variant 0.
    EXPECT_EQ(list->variant, (flags & 3) == 3 ? 30 : 0);
    ASSERT_NE(list->next, nullptr);
    // The space-run stream comes first with cap 16 and the line stream second with cap 3. The
    // decoder has to meet them in this same order.
    EXPECT_EQ(list->next->maxOrder, 16);
    EXPECT_EQ(list->next->variant, 127);
    ASSERT_NE(list->next->next, nullptr);
    EXPECT_EQ(list->next->next->maxOrder, 3);
    EXPECT_EQ(list->next->next->variant, 127);
    EXPECT_EQ(list->next->next->next, rest);
    delete list;
}

TEST(TextTrick, WordCodedMainStreamVariantTellsLatinFromCyrillic) {
    // Both expected variants, 30 and 31, belong to word-coded streams, so without word coding
    // there is nothing to tell apart.
    if (!wordCodingAvailable())
        GTEST_SKIP() << "word coding is switched off";
    ScopedDirectory inside(dictionaryDirectory());
    const struct {
        const char* name;
        Bytes text;
        int variant;
    } cases[] = {{"code page 866", cyrillicProse(20000, true), 31}, {"Latin", generatedProse(20000, 60, true, false, 3), 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer header(1024, 2, nullptr);
        testContext().header = &header;
        StreamBuffer* list = bufferFromBytes(c.text);
        encodeText(testContext(), "", list, trickChainCalls());
        testContext().header = nullptr;
        // The variant says something about the alphabet only if case and word coding both ran, so
        // that is established before it is compared.
        EXPECT_EQ(header.begin()[0] & kTextCaseWords, 3);
        EXPECT_EQ(list->variant, c.variant);
        delete list;
        EXPECT_TRUE(roundTripText(c.text, "").restored == c.text);
    }
}

// The decoder must give each stream the order cap its encoder used: at model
// orders above 3 and above 16 a side stream decoded under another cap than 3
// or 16 would not be restored.
TEST(TextTrick, EveryStreamRoundTripsAtModelOrdersAroundItsCap) {
    ScopedDirectory inside(dictionaryDirectory());
    const Bytes prose = generatedProse(12000, 66, false, true, 31);
    // Guards the loop below: if the analysis turned a stage off for this prose, a side stream
    // would be absent and its cap would go untested.
    ASSERT_EQ(analyse(prose, 31).header[0] & 31, 31);  // all five stages and three streams
    // The values sit on both sides of the side-stream caps: 3 and 4 around cap 3, 16 and 17 around
    // cap 16. Order 2 is below both, and 128 equals the cap of a main stream without word coding.
    for (const int order : {2, 3, 4, 16, 17, 24, 128}) {
        const TrickRoundTrip r = roundTripThroughArchive(
            prose, [](StreamBuffer*& list) { encodeText(testContext(), "", list, trickChainCalls()); }, [](FILE* archive) { return decodeText(testContext(), archive, trickChainCalls()); },
            96, order);
        EXPECT_TRUE(r.restored == prose && r.consumedExactly) << "order " << order;
    }
}

// A damaged header byte makes the decoder undo stages that never ran and look
// for side streams that are not there: every such decoding restores some
// bytes or ends in a fatal error, never outside a buffer (checked under
// AddressSanitizer).
TEST(TextTrick, HeaderFlagsThatDisagreeWithTheStreamsNeverCrash) {
    ScopedDirectory inside(dictionaryDirectory());
    const Bytes prose = generatedProse(3000, 50, true, true, 41);
    int fatal = 0, restored = 0;
    // These parameters vary which streams really exist: 0 asks for no stage, 3 for case and word
    // coding, 24 for the two stages with side streams (8 and 16), and 31 for all five.
    for (const char* parameter : {"(0)", "(3)", "(24)", "(31)"}) {
        // Steps of 3 give 21 flag values from 1 to 61 and change odd to even each time. With four
        // parameters that is 84 decodings.
        for (int flags = 1; flags < 64; flags += 3) {
            // A fatal error ends the process, so each decoding gets a child of its own and reports
            // back as a word.
            const std::string outcome = childOutcome([&]() {
                roundTripThroughArchive(
                    prose, [parameter](StreamBuffer*& list) { encodeText(testContext(), parameter, list, trickChainCalls()); },
                    [flags](FILE* archive) {
                        // Takes the place of the header the encoder wrote: a flag byte the streams
                        // do not match, followed by two more bytes, the same layout as the
                        // three-byte headers in the corpus test.
                        StreamBuffer* header = bufferFromBytes({static_cast<uint8_t>(flags), 1, 45});
                        // The decoder reads its header through the context, so the false one is
                        // swapped in just for the call and the real one put back for the harness.
                        // If the decoding is fatal the lines after it do not run, but the process
                        // holding the swapped pointer ends too.
                        StreamBuffer* real = testContext().header;
                        testContext().header = header;
                        StreamBuffer* out = decodeText(testContext(), archive, trickChainCalls());
                        testContext().header = real;
                        delete header;
                        return out;
                    });
            });
            ASSERT_TRUE(outcome == "ok" || outcome == "fatal") << outcome << " " << parameter << " flags " << flags;
            fatal += outcome == "fatal";
            restored += outcome == "ok";
        }
    }
    // Both outcomes have to occur; if each flag value ended the same way, the loop would have
    // tried just one of the two paths.
    EXPECT_GT(fatal, 0);
    EXPECT_GT(restored, 0);
}

TEST(TextTrick, GeneratedProseRoundTrips) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        // Line widths run from 33 to 86: seed 9 gives 63 % 60 = 3, so 33, and seed 8 gives 56, so
        // 86.
        const int width = 30 + static_cast<int>(seed * 7 % 60);
        const Bytes prose = generatedProse(8000 + seed * 1000, width, seed % 2 == 0, seed % 3 != 0, seed);
        expectRestored(prose, "", "prose seed " + std::to_string(seed));
    }
}

// Prose with random bytes written over it: the stages still run (the analysis
// passes it) and meet every kind of byte in every neighbourhood.
TEST(TextTrick, NoisyProseRoundTrips) {
    // The list has 32 entries, which divides 256, so the modulo below favours none of them. The
    // space stands in it twice and is therefore picked twice as often.
    static const Bytes noise = {3, 4, 5, 22, 23, 24, 0x11, 0x26, 0x01, 0x1F, 0x10, 0, '\r', '\n', ' ', ' ', '\t',
                                '.', ',', ')', 'A', 'Q', 128, 143, 159, 160, 224, 239, 240, 254, 255, '-'};
    int stagesRun = 0, wordCoded = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Bytes text = generatedProse(6000, 40 + static_cast<int>(seed % 30), seed % 2 == 1, true, seed + 100);
        // One random byte for every 40 bytes of text, so 6000 bytes of prose get 150 positions.
        const Bytes positions = randomBytes(text.size() / 40, seed);
        const Bytes choices = randomBytes(positions.size(), seed + 7);
        // Each step overwrites one byte in its own block of 40: i = 2 with position byte 95 gives
        // 80 + 15 = 95. Blocks do not overlap, so no replacement undoes an earlier one.
        for (size_t i = 0; i < positions.size(); ++i)
            text[(i * 40 + positions[i] % 40) % text.size()] = noise[choices[i] % noise.size()];
        if (seed % 4 == 0)  // without the pair-code bytes, so that word coding runs too
            for (uint8_t& b : text)
                if (b >= 22 && b <= 24)
                    b = 'x';
        const TrickRoundTrip r = roundTripText(text, "");
        ASSERT_TRUE(r.restored == text && r.consumedExactly) << "noisy prose seed " << seed;
        // The flags are merged over the seeds, so the check after the loop asks that each stage
        // ran for some seed, not that one text got all of them.
        stagesRun |= r.header.empty() ? 0 : r.header[0];
        wordCoded += !r.header.empty() && (r.header[0] & 2) != 0;
    }
    EXPECT_EQ(stagesRun & 31, 31);
    // The seeds divisible by 4 are ten of the forty (4, 8, ... 40). They have their pair-code
    // bytes removed, so they are the ones counted on to reach this number.
    EXPECT_GE(wordCoded, 10);
}

// The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1. Unsigned
// arithmetic wraps at 32 bits as the hash requires, and length 0 returns the starting value.
uint32_t fnv1a(const uint8_t* bytes, int32_t length) {
    uint32_t hash = 2166136261u;
    for (int32_t i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Every fifth space doubled: runs of two spaces between words for space-run coding.
Bytes withDoubledSpaces(const Bytes& text) {
    Bytes out;
    size_t spaces = 0;
    for (uint8_t b : text) {
        out.push_back(b);
        // The counter advances on spaces of the input alone, as the && skips it for other bytes
        // and the added spaces are not read back. The 5th, 10th and 15th spaces are doubled.
        if (b == ' ' && ++spaces % 5 == 0)
            out.push_back(' ');
    }
    return out;
}

// Latin letters replaced by code page 866 letters: a..p -> 160..175, q..z -> 224..233, A..Z -> 128..153.
Bytes inCodePage866(Bytes text) {
    // One byte replaces one byte, and spaces, line breaks and punctuation stay. That is why the
    // code page 866 case below has the same two side-stream hashes as its Latin twin.
    for (uint8_t& b : text) {
        if (b >= 'a' && b <= 'p')
            b = static_cast<uint8_t>(160 + (b - 'a'));
        else if (b >= 'q' && b <= 'z')
            b = static_cast<uint8_t>(224 + (b - 'q'));
        else if (b >= 'A' && b <= 'Z')
            b = static_cast<uint8_t>(128 + (b - 'A'));
    }
    return text;
}

struct StreamPrint {
    int32_t length;
    uint32_t hash;
};

struct TextFingerprint {
    const char* name;
    Bytes text;
    const char* parameter;
    // The first byte adds up the stage bits: 55 = 32 + 16 + 4 + 2 + 1 has lines, punctuation,
    // words and case; doubling spaces adds the space-run bit 8 and gives 63.
    Bytes header;
    int variant;
    std::vector<StreamPrint> streams;  // main, then the space-run and line side streams that exist
};

// The exact output of every stage over real texts: header bytes, the main
// stream's variant, and the length and FNV-1a hash of each stream, worked out
// by a separate model of the stages written from their rules. Any change of a
// constant, threshold or tie-break in the analysis or a stage shows up here.
TEST(TextTrickCorpus, StreamsMatchIndependentlyWorkedFingerprints) {
    REQUIRE_CORPUS();
    ScopedDirectory inside(dictionaryDirectory());
    const Bytes alice = readFileBytes(corpusDir() + "/alice29.txt");
    const Bytes asYouLike = readFileBytes(corpusDir() + "/asyoulik.txt");
    // The parameter limits the stages: "(12)" leaves 8 and 4, so the flags are 32 + 12 = 44, and
    // "(17)" gives 32 + 17 = 49. Bit 32 lies outside the parameter's range, and the code page 866
    // text does not get it.
    const TextFingerprint cases[] = {
        {"alice29.txt", alice, "", {55, 1, 40}, 30, {{106997, 0x109c1bdb}, {5466, 0x33f9aee2}}},
        {"asyoulik.txt", asYouLike, "(31)", {55, 0, 29}, 30, {{96523, 0xc53cc14e}, {5820, 0x6889708a}}},
        {"alice29.txt spaced", withDoubledSpaces(alice), "", {63, 1, 41}, 30,
         {{106243, 0x30e9a9f3}, {24081, 0x7a095194}, {5466, 0x3c8875d3}}},
        {"alice29.txt spaced, code page 866", inCodePage866(withDoubledSpaces(alice)), "", {31, 1, 41}, 31,
         {{213178, 0x2451bb66}, {24081, 0x7a095194}, {5466, 0x3c8875d3}}},
        {"asyoulik.txt spaced", withDoubledSpaces(asYouLike), "(12)", {44, 0, 30}, 0,
         {{129563, 0x56bb0efc}, {18580, 0xd69368d8}}},
        {"lcet10.txt", readFileBytes(corpusDir() + "/lcet10.txt"), "(17)", {49, 1, 54}, 0,
         {{428217, 0xed07cd7d}, {13084, 0x958bc1bf}}},
    };
    for (const TextFingerprint& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer header(1024, 2, nullptr);
        testContext().header = &header;
        StreamBuffer* list = bufferFromBytes(c.text);
        encodeText(testContext(), c.parameter, list, trickChainCalls());
        testContext().header = nullptr;
        header.trimAndRewind();
        EXPECT_EQ(bytesFromBuffer(&header), c.header);
        EXPECT_EQ(list->variant, c.variant);
        EXPECT_EQ(list->maxOrder, (c.header[0] & 2) != 0 ? testContext().modelOrder : 128);
        size_t k = 0;
        for (const StreamBuffer* s = list; s != nullptr; s = s->next, ++k) {
            // Stops before an unexpected extra stream would index past the fingerprints; the check
            // after the loop catches a missing one.
            ASSERT_LT(k, c.streams.size());
            EXPECT_EQ(s->capacity, c.streams[k].length) << "stream " << k;
            EXPECT_EQ(fnv1a(s->begin(), s->capacity), c.streams[k].hash) << "stream " << k;
        }
        EXPECT_EQ(k, c.streams.size());
        delete list;
        // The two unchanged texts are left to the next test, which round-trips them with the
        // default flags.
        if (c.text != alice && c.text != asYouLike) {
            const TrickRoundTrip r = roundTripText(c.text, c.parameter);
            EXPECT_TRUE(r.restored == c.text && r.consumedExactly);
        }
    }
}

TEST(TextTrickCorpus, EnglishTextsRoundTripWithTheDefaultFlags) {
    REQUIRE_CORPUS();
    for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"}) {
        const Bytes text = readFileBytes(corpusDir() + "/" + name);
        const TrickRoundTrip r = roundTripText(text, "");
        ASSERT_TRUE(r.restored == text && r.consumedExactly) << name;
        ASSERT_FALSE(r.header.empty());
        EXPECT_NE(r.header[0] & kTextCaseWords, 0) << name;  // English prose is always case coded
    }
}

}  // namespace
