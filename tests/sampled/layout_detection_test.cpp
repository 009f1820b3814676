// Tests of sample layout detection: the layout examples, signedness, tag counts and code lengths.
#include "tricks/sampled/layout_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/sampled/sampled_signals.h"

namespace {

// Checks detectLayout and histogramBits against hand-counted cases, synthetic signals, corpus
// files and recorded exact results. The DetectLayout tests all go through detect, which fills the
// histograms with junk before the call and can hand them back afterwards, so a test may look at
// the counters as well as the choice. expectDetection builds on it to compare a complete result,
// with the counters reduced to one hash. Parameter 0 lets the text layout 8 compete; parameter 1
// leaves only the layouts below it.
LayoutChoice detect(const Bytes& data, int parameter, std::vector<Histogram>* keep = nullptr) {
    std::vector<Histogram> histograms(kLayoutHistogramCount);
    for (Histogram& h : histograms)
        for (uint32_t& v : h.count)
            v = 0xDEAD;  // detection must clear them itself
    // The copy holds exactly L bytes, so AddressSanitizer sees any read past the end.
    const Bytes copy = data;
    const LayoutChoice choice = detectLayout(copy.data(), static_cast<int64_t>(copy.size()), parameter,
                                             histograms.data());
    if (keep != nullptr)
        *keep = histograms;
    return choice;
}

// Bins not listed stay zero through the value initialisation. Bin numbers index the count array
// directly and must lie in 0 to 255.
Histogram histogramOf(std::initializer_list<std::pair<int, uint32_t>> bins) {
    Histogram h{};
    for (const auto& bin : bins)
        h.count[bin.first] = bin.second;
    return h;
}

// The expected values are entropy times symbol count. A single used bin costs nothing, however
// often it occurs; two equal bins cost one bit for each of 10 symbols; counts 1, 1, 2 cost 2 + 2 +
// 2 * 1 = 6 bits; and 256 equal bins cost 8 bits for each of 3 * 256 = 768 symbols.
TEST(HistogramBits, CodeLengthsOfSmallHistograms) {
    EXPECT_EQ(histogramBits(Histogram{}), 0.0);
    EXPECT_EQ(histogramBits(histogramOf({{7, 1000}})), 0.0);
    EXPECT_NEAR(histogramBits(histogramOf({{0, 5}, {255, 5}})), 10.0, 1e-9);
    EXPECT_NEAR(histogramBits(histogramOf({{1, 1}, {2, 1}, {3, 2}})), 6.0, 1e-9);
    Histogram uniform{};
    for (uint32_t& v : uniform.count)
        v = 3;
    EXPECT_NEAR(histogramBits(uniform), 768.0 * 8.0, 1e-6);
}

// Positions are counted only up to L - 9, so eight bytes or fewer give none. With nothing to tell
// the layouts apart, the starting one stands: 8 under parameter 0, 7 under parameter 1. The zero
// check also proves that the junk was cleared even when there is nothing to count.
TEST(DetectLayout, ShortDataLeaveHistogramsEmptyAndTieToStartingLayout) {
    for (size_t n = 0; n <= 8; ++n) {
        std::vector<Histogram> h;
        const Bytes data = sineBytes(n, 1);
        EXPECT_EQ(detect(data, 0, &h).layout, 8) << n;
        for (const Histogram& one : h)
            for (const uint32_t v : one.count)
                ASSERT_EQ(v, 0u) << n;
        EXPECT_EQ(detect(data, 1).layout, 7) << n;
    }
}

TEST(DetectLayout, NinthByteAddsExactlyOnePosition) {
    std::vector<Histogram> h;
    detect(sawtooth(9), 0, &h);
    uint64_t lag1 = 0;
    // Histograms 0 to 7 hold the differences between adjacent bytes, split by context. A position
    // adds to just one of them, so their sum is the number of positions counted: 9 - 8 = 1.
    for (int k = 0; k < 8; ++k)
        for (const uint32_t v : h[k].count)
            lag1 += v;
    EXPECT_EQ(lag1, 1u);
    EXPECT_EQ(h[0].count[1], 1u);  // b[1] - b[0] under context 0
}

// Every difference is zero, so each histogram has at most one used bin and costs 0 bits. The
// layouts tie, as they do for data too short to count.
TEST(DetectLayout, ConstantDataCostNothingAndGoToStartingLayout) {
    const Bytes zeros(5000, 0);
    EXPECT_EQ(detect(zeros, 0).layout, 8);
    EXPECT_EQ(detect(zeros, 1).layout, 7);
}

TEST(DetectLayout, SawtoothChoosesBytes) {
    EXPECT_EQ(detect(sawtooth(4096), 0).layout, 0);
    EXPECT_EQ(detect(sawtooth(4096), 1).layout, 0);
}

// Layouts 4 and 5 differ in the parity at which the words start, and so do 6 and 7; dropping the
// first byte must move the choice from one to its partner. Each signal is tried with both
// parameters, since letting text compete must not change the result.
TEST(DetectLayout, SmoothSignalsChooseTheirLayout) {
    const struct {
        const char* name;
        Bytes data;
        int layout;
    } cases[] = {
        {"mono 16-bit", sineWords(20000, 1), 4},
        {"mono 16-bit, odd start", dropFront(sineWords(20000, 1), 1), 5},
        {"stereo 16-bit", sineWords(20000, 2), 6},
        {"stereo 16-bit, odd start", dropFront(sineWords(20000, 2), 1), 7},
        {"mono 8-bit", sineBytes(20000, 1), 0},
        {"three channels of 8 bits", sineBytes(20000, 3), 2},
    };
    for (const auto& c : cases)
        for (int parameter : {0, 1})
            EXPECT_EQ(detect(c.data, parameter).layout, c.layout) << c.name << " parameter " << parameter;
}

TEST(DetectLayout, ProseChoosesTextUnlessForbidden) {
    const Bytes text = prose(20000);
    EXPECT_EQ(detect(text, 0).layout, 8);
    // Only the exclusion of layout 8 is fixed here, not which of the others prose falls to.
    EXPECT_LT(detect(text, 1).layout, 8);
}

TEST(DetectLayout, SignedSwingSetsSigned8) {
    Bytes swing;
    for (int i = 0; i < 2000; ++i) {
        // The values run -2, 2, -1, 1. They lie close together as signed bytes, but 0xFE and 0x02
        // are 252 apart when read as unsigned, which is what makes the signed reading win.
        const int8_t v = static_cast<int8_t>((i % 2 == 0 ? -1 : 1) * (2 - (i / 2) % 2));
        swing.push_back(static_cast<uint8_t>(v));  // FE 02 FF 01 FE 02 ...
    }
    EXPECT_EQ(swing[0], 0xFE);
    EXPECT_EQ(swing[1], 0x02);
    EXPECT_EQ(swing[2], 0xFF);
    EXPECT_EQ(swing[3], 0x01);
    EXPECT_TRUE(detect(swing, 0).signed8);
    EXPECT_FALSE(detect(sineBytes(2000, 1), 0).signed8);  // unsigned samples around 128
}

TEST(DetectLayout, SignedWordsAreSeenPerParity) {
    // Signed 16-bit samples that cross zero: signed at even offsets, and at odd
    // offsets once the data start one byte later.
    const Bytes words = sineWords(5000, 1);
    const LayoutChoice even = detect(words, 0);
    EXPECT_TRUE(even.signed16[0]);
    const LayoutChoice odd = detect(dropFront(words, 1), 0);
    EXPECT_TRUE(odd.signed16[1]);
    // Unsigned words around 0x8000 are not.
    Bytes shifted = words;
    // Odd offsets hold the high bytes of these little-endian words. Flipping the top bit moves the
    // signal's centre from 0 to 0x8000, so -1 (0xFFFF) becomes 0x7FFF and crossing the centre no
    // longer jumps across the whole range.
    for (size_t i = 1; i < shifted.size(); i += 2)
        shifted[i] ^= 0x80;
    EXPECT_FALSE(detect(shifted, 0).signed16[0]);
}

TEST(DetectLayout, TagCountCountsWordsOfTheTaggedRangePerParity) {
    // Words 0x1840..0x1F40 (tagged range) at even positions; the words at odd
    // positions (0x4018..0x401F) are not in it. Positions
    // 0, 2, ..., up to L - 9 are counted at parity 0.
    Bytes data;
    for (int i = 0; i < 100; ++i) {
        const uint16_t w = static_cast<uint16_t>(0x1840 + 0x100 * (i % 8));
        data.push_back(static_cast<uint8_t>(w));
        data.push_back(static_cast<uint8_t>(w >> 8));
    }
    const LayoutChoice choice = detect(data, 0);
    EXPECT_EQ(choice.tagCount[0], 96u);  // positions 0, 2, ..., 190 (L = 200, last position 191)
    EXPECT_EQ(choice.tagCount[1], 0u);
    // Dropping the first byte breaks up the first word and moves the other 99 to odd positions, so
    // the count must pass from parity 0 to parity 1.
    const LayoutChoice odd = detect(dropFront(data, 1), 0);
    EXPECT_EQ(odd.tagCount[1], 95u);  // L = 199: odd positions 1..189
}

// Reduces all counters to one number by xor and multiplication modulo 2^64. The result depends on
// the sequence, so counts that land in the wrong bin or histogram change it even when the totals
// agree.
uint64_t hashOfCounts(const std::vector<Histogram>& histograms) {
    uint64_t hash = 14695981039346656037ull;
    for (const Histogram& h : histograms)
        for (const uint32_t v : h.count) {
            hash ^= v;
            hash *= 1099511628211ull;
        }
    return hash;
}

// One signal with its complete expected result under parameter 0. The even and odd fields
// correspond to index 0 and 1 of signed16 and tagCount, and cost[j] belongs to layout j.
struct DetectionVector {
    const char* name;
    Bytes data;
    int layout;
    bool signed8, signed16even, signed16odd;
    uint32_t tagEven, tagOdd;
    uint64_t countsHash;  // all 385 x 256 counters in order
    double cost[9];       // exact doubles
};

void expectDetection(const DetectionVector& c) {
    std::vector<Histogram> h;
    const LayoutChoice choice = detect(c.data, 0, &h);
    EXPECT_EQ(choice.layout, c.layout) << c.name;
    EXPECT_EQ(choice.signed8, c.signed8) << c.name;
    EXPECT_EQ(choice.signed16[0], c.signed16even) << c.name;
    EXPECT_EQ(choice.signed16[1], c.signed16odd) << c.name;
    EXPECT_EQ(choice.tagCount[0], c.tagEven) << c.name;
    EXPECT_EQ(choice.tagCount[1], c.tagOdd) << c.name;
    EXPECT_EQ(hashOfCounts(h), c.countsHash) << c.name;
    // Costs are compared without tolerance, so even a reordered sum can fail here. The message
    // prints the actual value in hexadecimal, the notation of the expected tables, where no digit
    // is lost.
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(choice.cost[j], c.cost[j]) << c.name << " layout " << j << ": " << std::hexfloat << choice.cost[j];
}

// Counters and costs worked out by a separate model of the statistics pass and
// the cost formulas (the text cost included: 0.97, and the matches charged by
// (L - n) / L of histogram 128).
TEST(DetectLayout, FixedCountersAndCosts) {
    // In each row the chosen layout has the lowest of the nine costs. For the two word walks
    // layout 6 costs about 14238, against about 16508 for the text layout, its nearest rival.
    const DetectionVector cases[] = {
        {"three byte walks", walkBytes(6000, 3, 3), 2, false, false, false, 0, 0, 0x215f5c19b290d996ull,
         {0x1.4415b4b43d6fep+15, 0x1.4482f30dd69b8p+15, 0x1.06beb99b4a5d0p+14, 0x1.4404689d050f6p+15,
          0x1.3ca4a1d7235cap+15, 0x1.3c8ee98e1dfd4p+15, 0x1.0d229d5bdadbbp+15, 0x1.0cf561f077550p+15,
          0x1.7c55e6b0e8f1bp+14}},
        {"two word walks", walkWords(2000, 2, 7), 6, true, true, true, 0, 77, 0x29ab84c2fa03ba07ull,
         {0x1.4e90622652274p+15, 0x1.4c8902b0d85b4p+15, 0x1.50454ea75583ap+15, 0x1.5ac03ae50c81cp+14,
          0x1.3edbec5e13f48p+15, 0x1.3e91c01fbc7e2p+15, 0x1.bcef8aa581624p+13, 0x1.2cb967e12ae07p+14,
          0x1.01f100ea6a5a7p+14}},
        {"tagged words", taggedWords(3000, 9), 8, true, false, true, 2274, 76, 0x105388c4e6fcb9c7ull,
         {0x1.21f1c47839efap+15, 0x1.c1abaf2a6fe7bp+14, 0x1.3b0aafe34f495p+15, 0x1.e33b39def52a8p+14,
          0x1.6cc9e2e077e48p+14, 0x1.7d635185653c4p+14, 0x1.89600b964b368p+14, 0x1.9ffd31150366ap+14,
          0x1.3804ab467d0e6p+14}},
    };
    for (const DetectionVector& c : cases)
        expectDetection(c);
}

TEST(DetectLayout, FixedCountersAndCostsOfProse) {
    REQUIRE_CORPUS();
    Bytes text = readFileBytes(corpusDir() + "/alice29.txt");
    // The hash and costs hold for exactly this prefix; another length changes both the counters
    // and the text cost.
    text.resize(20000);
    expectDetection({"alice29.txt, first 20000 bytes", text, 8, false, false, false, 0, 0, 0xa58d839c4593dd4cull,
                     {0x1.a4f2a2abd0f14p+16, 0x1.d9240b835ac1ap+16, 0x1.e9d40c25c15c2p+16, 0x1.efdd7badd8a5cp+16,
                      0x1.d6a0ddd919645p+16, 0x1.d6b179ee0b664p+16, 0x1.e896d79518944p+16, 0x1.e82cc5a98a2aep+16,
                      0x1.fb564204c37f5p+15}});
}

TEST(HistogramBits, ExactDoubles) {
    Histogram ramp{};
    // Counts of 1 to 256 make 32896 symbols with no two bins alike. The expected total is about
    // 7.72 bits a symbol, a little under the 8 of a uniform histogram.
    for (int k = 0; k < 256; ++k)
        ramp.count[k] = static_cast<uint32_t>(k + 1);
    // This is 10 plus four units in the last place: the rounding of the computation itself is
    // pinned, which the tolerance in the earlier test would let drift.
    EXPECT_EQ(histogramBits(histogramOf({{0, 5}, {255, 5}})), 0x1.4000000000004p+3);
    EXPECT_EQ(histogramBits(histogramOf({{1, 1}, {2, 1}, {3, 2}})), 6.0);
    EXPECT_EQ(histogramBits(histogramOf({{0, 7}, {1, 3}, {9, 1000}, {200, 1}})), 0x1.94b209c47efeap+6);
    EXPECT_EQ(histogramBits(ramp), 0x1.f0468ebe1bd7cp+17);
}

// Recorded sound and pictures must land on the layout of their sample format. In the big-endian
// file the bytes run H0 L0 H1 L1, so a little-endian word from byte 1 joins L0 with H1; where
// neighbouring samples share their high byte, that word equals the sample. Parameter 1 keeps the
// text layout out of that case.
TEST(DetectLayout, CorpusFilesOfKnownKind) {
    REQUIRE_CORPUS();
    const struct {
        const char* name;
        int parameter;
        int layout;
    } cases[] = {
        {"alice29.txt", 0, 8},
        {"alsa-stereo-s16-48k.wav", 0, 6},      // 16-bit stereo
        {"speech-alice-s16-22k.wav", 0, 4},     // 16-bit mono
        {"camera.pgm", 0, 0},                   // 8-bit greyscale
        {"astronaut.ppm", 0, 2},                // 24-bit RGB
        {"coffee.bmp", 0, 2},                   // 24-bit BGR
        {"s1045.ima", 1, 5},                    // big-endian 16-bit: little-endian words from byte 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect(readFileBytes(corpusDir() + "/" + c.name), c.parameter).layout, c.layout) << c.name;
}

}  // namespace
