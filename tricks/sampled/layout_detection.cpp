// Layout detection: 385 context histograms standing for simple models of each candidate layout.
#include "tricks/sampled/layout_detection.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Histogram index ranges:
//   0..31    byte difference at lag 1, 2, 3, 4 (eight contexts each)
//   32..63   16-bit difference at lag 2 bytes, words at even / odd positions (16 each)
//   64..127  16-bit difference at lag 4 bytes, positions with i mod 4 = 0..3 (16 each)
//   128      which of the four previous bytes the text model matched (bins 0..3)
//   129..384 text model: next byte under a hashed two-byte context; bin 255 = any match

namespace {

struct DetectionState {
    int byteContext[4] = {0, 0, 0, 0};  // ctx1..ctx4, 0..7
    int wordContext2[2] = {0, 0};       // ctx2w per parity, 0..7
    int wordContext4[4] = {0, 0, 0, 0}; // ctx4w per phase, 0..7
    double signedSum8 = 0.0;            // S8
    double signedSum16[2] = {0.0, 0.0}; // S16 per parity
    uint32_t tagCount[2] = {0, 0};
    int64_t textMisses = 0;             // n
};

inline uint32_t wordAt(const uint8_t* b, int64_t x) { return b[x] + 256u * b[x + 1]; }
inline int32_t signedWordAt(const uint8_t* b, int64_t x) { return static_cast<int16_t>(wordAt(b, x)); }

// Counts a 16-bit difference e: its low byte under the previous difference's
// top three bits, its high byte under the top three bits of its low byte.
inline void countWordDifference(Histogram* h, int base, int* context, uint32_t e) {
    const uint32_t lo = e & 255, hi = e >> 8;
    h[base + 2 * *context].count[lo] += 1;
    h[base + 2 * static_cast<int>(lo >> 5) + 1].count[hi] += 1;
    *context = static_cast<int>(e >> 13);
}

void countPosition(const uint8_t* b, int64_t i, Histogram* h, DetectionState* st) {
    for (int k = 1; k <= 4; ++k) {
        const uint32_t d = static_cast<uint8_t>(b[i + k] - b[i]);
        h[8 * (k - 1) + st->byteContext[k - 1]].count[d] += 1;
        st->byteContext[k - 1] = static_cast<int>(d >> 5);
    }
    const int signedStep = std::abs(static_cast<int8_t>(b[i + 1]) - static_cast<int8_t>(b[i]));
    const int unsignedStep = std::abs(static_cast<int>(b[i + 1]) - static_cast<int>(b[i]));
    st->signedSum8 += signedStep - unsignedStep;

    const int q = static_cast<int>(i & 1);
    if ((wordAt(b, i) & 0xF800) == 0x1800)
        st->tagCount[q] += 1;
    countWordDifference(h, 32 + 16 * q, &st->wordContext2[q], (wordAt(b, i + 2) - wordAt(b, i)) & 0xFFFF);
    const int signedStep16 = std::abs(signedWordAt(b, i + 2) - signedWordAt(b, i));
    const int unsignedStep16 = std::abs(static_cast<int32_t>(wordAt(b, i + 2)) - static_cast<int32_t>(wordAt(b, i)));
    st->signedSum16[q] += signedStep16 - unsignedStep16;

    const int r = static_cast<int>(i & 3);
    countWordDifference(h, 64 + 16 * r, &st->wordContext4[r], (wordAt(b, i + 4) - wordAt(b, i)) & 0xFFFF);

    // Text model: does the next byte repeat one of the four before it?
    const int c = ((b[i + 2] * 67 + b[i + 3]) & 255) + 129;
    const uint8_t x = b[i + 4];
    int matched = -1;
    if (x == b[i + 3])
        matched = 0;
    else if (x == b[i + 2])
        matched = 1;
    else if (x == b[i + 1])
        matched = 2;
    else if (x == b[i])
        matched = 3;
    if (matched >= 0) {
        h[128].count[matched] += 1;
        h[c].count[255] += 1;
    } else {
        st->textMisses += 1;
        h[c].count[x] += 1;
    }
}

double sumOfBits(const Histogram* h, int first, int last) {
    double sum = 0.0;
    for (int k = first; k <= last; ++k)
        sum += histogramBits(h[k]);
    return sum;
}

}  // namespace

double histogramBits(const Histogram& histogram) {
    uint64_t total = 0;
    double weighted = 0.0;  // sum of v ln v, in bin order
    for (const uint32_t v : histogram.count) {
        if (v == 0)
            continue;
        total += v;
        const double value = static_cast<double>(v);
        weighted += value * std::log(value);
    }
    if (total == 0)
        return 0.0;
    const double n = static_cast<double>(total);
    return (n * std::log(n) - weighted) / std::log(2.0);
}

LayoutChoice detectLayout(const uint8_t* data, int64_t length, int parameter, Histogram* histograms) {
    std::memset(histograms, 0, sizeof(Histogram) * kLayoutHistogramCount);
    DetectionState st;
    for (int64_t i = 0; i + 8 < length; ++i)  // positions 0..L-9; reads stop at byte L-4
        countPosition(data, i, histograms, &st);

    double cost[9];
    cost[0] = sumOfBits(histograms, 0, 7);
    cost[1] = sumOfBits(histograms, 8, 15);
    cost[2] = sumOfBits(histograms, 16, 23);
    cost[3] = sumOfBits(histograms, 24, 31);
    cost[4] = sumOfBits(histograms, 32, 47);
    cost[5] = sumOfBits(histograms, 48, 63);
    cost[6] = sumOfBits(histograms, 64, 79) + sumOfBits(histograms, 96, 111);
    cost[7] = sumOfBits(histograms, 80, 95) + sumOfBits(histograms, 112, 127);
    // The matches are charged by their share of the data under histogram 128.
    // Empty data would make this 0/0; its cost is 0 like that of every layout.
    double matchShare = 0.0;
    if (length > 0)
        matchShare = static_cast<double>(length - st.textMisses) * histogramBits(histograms[128]) /
                     static_cast<double>(length);
    cost[8] = 0.97 * (sumOfBits(histograms, 128, 384) - matchShare);

    // The starting layout wins every tie; otherwise the lowest number does.
    int best = kTextLayout - parameter;
    for (int j = 0; j < 8; ++j)
        if (cost[best] > cost[j])
            best = j;

    LayoutChoice choice;
    choice.layout = best;
    choice.signed8 = st.signedSum8 < 0.0;
    choice.signed16[0] = st.signedSum16[0] < 0.0;
    choice.signed16[1] = st.signedSum16[1] < 0.0;
    choice.tagCount[0] = st.tagCount[0];
    choice.tagCount[1] = st.tagCount[1];
    for (int j = 0; j < 9; ++j)
        choice.cost[j] = cost[j];
    return choice;
}
