// Tests of the adaptive sample predictor: worked examples, integer conversion and bit-exact state.
#include "tricks/sampled/sample_predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

SamplePredictor freshPredictor() {
    SamplePredictor p;
    std::memset(&p, 0xA5, sizeof p);  // initialisation must set every field
    initSamplePredictor(&p);
    return p;
}

void expectAllIntegerPredictions(const SamplePredictor& p, int32_t value) {
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(p.ipred[k], value) << "order " << k;
}

TEST(SamplePredictor, FreshPredictorPredictsZeroWithEveryOrder) {
    SamplePredictor p = freshPredictor();
    predictSample(&p);
    EXPECT_EQ(p.pred0, 0.0);
    EXPECT_EQ(p.pred1, 0.0);
    EXPECT_EQ(p.pred2, 0.0);
    EXPECT_EQ(p.pred3, 0.0);
    expectAllIntegerPredictions(p, 0);
}

TEST(SamplePredictor, FirstUpdateWithHundred) {
    SamplePredictor p = freshPredictor();
    predictSample(&p);
    updateSample(&p, 100);
    EXPECT_EQ(p.s1, 100.0);
    EXPECT_EQ(p.s2, 0.0);
    EXPECT_EQ(p.num1, 0.0);  // the direction s1 - s2 was 0
    EXPECT_EQ(p.den1, 99604.0);
    EXPECT_EQ(p.den2, 100000.0 - 1100.0 + 3.0);
    EXPECT_EQ(p.den3, 100000.0 - 2200.0 + 2.0);
    EXPECT_EQ(p.den4, 100000.0 - 800.0 + 1.0);
    predictSample(&p);
    EXPECT_EQ(p.pred0, 100.0);
    EXPECT_EQ(p.pred1, 100.0);
    expectAllIntegerPredictions(p, 100);
}

TEST(SamplePredictor, UpdateLeavesIntegerPredictionsAlone) {
    SamplePredictor p = freshPredictor();
    for (int x : {3, 9, -4, 17, 250}) {
        predictSample(&p);
        int32_t before[5];
        std::memcpy(before, p.ipred, sizeof before);
        updateSample(&p, x);
        EXPECT_EQ(0, std::memcmp(before, p.ipred, sizeof before));
    }
}

TEST(SamplePredictor, ConstantSignalIsPredictedExactlyAndNumeratorsDecay) {
    SamplePredictor p = freshPredictor();
    for (int i = 0; i < 4; ++i) {
        predictSample(&p);
        updateSample(&p, 77);
    }
    for (int i = 0; i < 50; ++i) {
        predictSample(&p);
        expectAllIntegerPredictions(p, 77);
        EXPECT_EQ(p.pred3, 77.0);
        const double num1 = p.num1, num2 = p.num2, num3 = p.num3, num4 = p.num4;
        updateSample(&p, 77);
        EXPECT_EQ(p.num1, (0.0 - num1 * 0.004) + num1);
        EXPECT_EQ(p.num2, (0.0 - num2 * 0.011) + num2);
        EXPECT_EQ(p.num3, (0.0 - num3 * 0.022) + num3);
        EXPECT_EQ(p.num4, (0.0 - num4 * 0.008) + num4);
    }
}

TEST(SamplePredictor, RampAdaptsSlowly) {
    SamplePredictor p = freshPredictor();
    for (int x = 0; x < 1000; ++x) {
        predictSample(&p);
        updateSample(&p, x);
    }
    predictSample(&p);  // the prediction for sample 1000
    expectAllIntegerPredictions(p, 999);
    EXPECT_NEAR(p.pred1, 999.08, 0.01);
    EXPECT_NEAR(p.pred3, 999.70, 0.01);
    EXPECT_LT(p.pred1, p.pred3);
}

TEST(SamplePredictor, BlownUpPredictionsConvertToMostNegative) {
    SamplePredictor p = freshPredictor();
    p.s1 = 2.0;
    p.s2 = 1.0;
    p.num1 = 1e300;
    p.den1 = 1e-10;  // weight overflows to +infinity
    p.num3 = -1e300;
    p.den3 = 1e-10;  // -infinity added to +infinity: NaN
    predictSample(&p);
    EXPECT_EQ(p.ipred[0], 2);
    EXPECT_EQ(p.ipred[1], INT32_MIN);
    EXPECT_EQ(p.ipred[2], INT32_MIN);
    EXPECT_TRUE(std::isinf(p.pred2));
    EXPECT_TRUE(std::isnan(p.pred3));
    EXPECT_EQ(p.ipred[3], INT32_MIN);
    EXPECT_EQ(p.ipred[4], INT32_MIN);
}

TEST(SamplePredictor, IntegerConversionTruncatesAndClampsToMostNegative) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int32_t expected;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {999.999, 999},
        {2147483647.0, 2147483647},
        {2147483647.99, 2147483647},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.99, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
        {-2147483647.5, -2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncateToInt32(c.value), c.expected) << c.value;
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The archive format depends on every rounding step of the predictor. This
// recorded fingerprint of the state after a fixed signal changes if the
// arithmetic is reordered, contracted into fused multiply-add or widened;
// the value was confirmed by an independent double-precision computation.
TEST(SamplePredictor, StateAfterFixedSignalIsBitExact) {
    SamplePredictor p = freshPredictor();
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    // An integer oscillator plus small noise: smooth, with no library maths involved.
    int32_t cosine = 12000, sine = 0;
    uint32_t noise = 12345;
    for (int i = 0; i < 20000; ++i) {
        predictSample(&p);
        for (const int32_t q : p.ipred)
            mix(static_cast<uint32_t>(q));
        cosine -= sine / 32;
        sine += cosine / 32;
        noise = noise * 1103515245u + 12345u;
        updateSample(&p, sine + static_cast<int32_t>((noise >> 16) % 201) - 100);
    }
    for (const double v : {p.num1, p.den1, p.num2, p.den2, p.num3, p.den3, p.num4, p.den4, p.pred0, p.pred1, p.pred2,
                           p.pred3})
        mix(bitsOf(v));
    EXPECT_EQ(hash, 0x593d995a28bc15f9ull) << std::hex << hash;
}

// Every double of the cascade at every step: the predictions before each
// update, the weights' numerators and denominators after it. Reordering any
// operation (for instance (a * b) / c into a * (b / c)) changes a rounding
// somewhere along the run even where the integer predictions stay the same.
// Worked out by an independent double-precision computation.
TEST(SamplePredictor, EveryStepIsBitExact) {
    SamplePredictor p = freshPredictor();
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    int32_t cosine = 12000, sine = 0;
    uint32_t noise = 12345;
    for (int i = 0; i < 20000; ++i) {
        predictSample(&p);
        for (const double v : {p.pred0, p.pred1, p.pred2, p.pred3})
            mix(bitsOf(v));
        cosine -= sine / 32;
        sine += cosine / 32;
        noise = noise * 1103515245u + 12345u;
        updateSample(&p, sine + static_cast<int32_t>((noise >> 16) % 201) - 100);
        for (const double v : {p.num1, p.den1, p.num2, p.den2, p.num3, p.den3, p.num4, p.den4})
            mix(bitsOf(v));
    }
    EXPECT_EQ(hash, 0x7dad846a67fce593ull) << std::hex << hash;
}

}  // namespace
