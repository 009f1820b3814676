// The adaptive cascade predictor of one channel of sampled data: five predictions of increasing order.
#pragma once

#include <cstdint>

// Four adaptive linear corrections over the last four samples. Each weight is
// num/den, a ratio of two exponentially decaying sums (a normalised
// least-squares step). All arithmetic is IEEE double in a fixed order of
// operations, so that encoder and decoder compute bit-identical predictions;
// the build forbids fused multiply-add (-ffp-contract=off).
struct SamplePredictor {
    double num1, den1;  // correction 1: direction s1 - s2,            rate 0.004, regulariser 4.0
    double num2, den2;  // correction 2: direction (2 s2 - s1) - s3,   rate 0.011, regulariser 3.0
    double num3, den3;  // correction 3: direction s1 - s3,            rate 0.022, regulariser 2.0
    double num4, den4;  // correction 4: direction s3 - s4,            rate 0.008, regulariser 1.0
    double s1, s2, s3, s4;              // the last four samples, s1 the most recent
    double pred0, pred1, pred2, pred3;  // the cascade's predictions from the last predictSample
    int32_t ipred[5];                   // ipred0..ipred4: the five predictions truncated to integers
};

// A predictor with zero history, zero numerators and denominators of 100000.
void initSamplePredictor(SamplePredictor* p);

// Converts a double to a signed 32-bit integer by truncation toward zero; a
// value outside the 32-bit range, and NaN, give -2147483648 (what the x86
// conversion instruction yields), independent of the compiler.
inline int32_t truncateToInt32(double value) {
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int32_t>(value);
    return INT32_MIN;
}

// Sets pred0..pred3 and ipred[0..4] from the history and the weights.
inline void predictSample(SamplePredictor* p) {
    const double s1 = p->s1, s2 = p->s2, s3 = p->s3, s4 = p->s4;
    p->pred0 = s1;
    p->pred1 = ((s1 - s2) * p->num1) / p->den1 + s1;
    p->pred2 = ((((s2 * 2.0) - s1) - s3) * p->num2) / p->den2 + p->pred1;
    p->pred3 = ((s1 - s3) * p->num3) / p->den3 + p->pred2;
    const double pred4 = ((s3 - s4) * p->num4) / p->den4 + p->pred3;
    p->ipred[0] = truncateToInt32(p->pred0);
    p->ipred[1] = truncateToInt32(p->pred1);
    p->ipred[2] = truncateToInt32(p->pred2);
    p->ipred[3] = truncateToInt32(p->pred3);
    p->ipred[4] = truncateToInt32(pred4);
}

// Adapts the weights to the true sample x and shifts it into the history.
// The direction terms come from the history before the shift; the integer
// predictions are left as they are.
inline void updateSample(SamplePredictor* p, int32_t x) {
    const double value = static_cast<double>(x);
    const double g1 = p->s1 - p->s2;
    const double g2 = ((p->s2 * 2.0) - p->s1) - p->s3;
    const double g3 = p->s1 - p->s3;
    const double g4 = p->s3 - p->s4;
    p->num1 = ((value - p->pred0) * g1 - p->num1 * 0.004) + p->num1;
    p->den1 = ((g1 * g1 - p->den1 * 0.004) + 4.0) + p->den1;
    p->num2 = ((value - p->pred1) * g2 - p->num2 * 0.011) + p->num2;
    p->den2 = ((g2 * g2 - p->den2 * 0.011) + 3.0) + p->den2;
    p->num3 = ((value - p->pred2) * g3 - p->num3 * 0.022) + p->num3;
    p->den3 = ((g3 * g3 - p->den3 * 0.022) + 2.0) + p->den3;
    p->num4 = ((value - p->pred3) * g4 - p->num4 * 0.008) + p->num4;
    p->den4 = ((g4 * g4 - p->den4 * 0.008) + 1.0) + p->den4;
    p->s4 = p->s3;
    p->s3 = p->s2;
    p->s2 = p->s1;
    p->s1 = value;
}
