// Tests of sample layout detection: the layout examples, signedness, tag counts and code lengths.
#include "tricks/sampled/layout_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/sampled/sampled_signals.h"

namespace {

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

Histogram histogramOf(std::initializer_list<std::pair<int, uint32_t>> bins) {
    Histogram h{};
    for (const auto& bin : bins)
        h.count[bin.first] = bin.second;
    return h;
}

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
    for (int k = 0; k < 8; ++k)
        for (const uint32_t v : h[k].count)
            lag1 += v;
    EXPECT_EQ(lag1, 1u);
    EXPECT_EQ(h[0].count[1], 1u);  // b[1] - b[0] under context 0
}

TEST(DetectLayout, ConstantDataCostNothingAndGoToStartingLayout) {
    const Bytes zeros(5000, 0);
    EXPECT_EQ(detect(zeros, 0).layout, 8);
    EXPECT_EQ(detect(zeros, 1).layout, 7);
}

TEST(DetectLayout, SawtoothChoosesBytes) {
    EXPECT_EQ(detect(sawtooth(4096), 0).layout, 0);
    EXPECT_EQ(detect(sawtooth(4096), 1).layout, 0);
}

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
    EXPECT_LT(detect(text, 1).layout, 8);
}

TEST(DetectLayout, SignedSwingSetsSigned8) {
    Bytes swing;
    for (int i = 0; i < 2000; ++i) {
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
    const LayoutChoice odd = detect(dropFront(data, 1), 0);
    EXPECT_EQ(odd.tagCount[1], 95u);  // L = 199: odd positions 1..189
}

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
