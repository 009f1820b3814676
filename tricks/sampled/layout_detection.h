// Layout detection for sampled data: bytes or 16-bit words, channel count, start offset, or text.
#pragma once

#include <cstdint>

// 256 counters of one byte-valued context model.
struct Histogram {
    uint32_t count[256];
};

// Histograms of one detection; the residual coder reuses the first 160.
constexpr int kLayoutHistogramCount = 385;

// Layouts, the low four bits of the sampled-data header byte.
//   layout  samples  channels  start offset
//     0     bytes       1         0
//     1     bytes       2         0
//     2     bytes       3         0
//     3     bytes       4         0
//     4     16-bit LE   1         0
//     5     16-bit LE   1         1
//     6     16-bit LE   2         0
//     7     16-bit LE   2         1
//     8     text, handed to the text trick
//     9, 10 tagged 12-bit forms of layouts 4 and 5 (chosen by the residual coder)
constexpr int kTextLayout = 8;

struct LayoutChoice {
    int layout;            // 0..8
    bool signed8;          // byte samples are smoother read as signed
    bool signed16[2];      // word samples at even / odd offsets are smoother read as signed
    uint32_t tagCount[2];  // words of the form 0x18xx..0x1Fxx at even / odd offsets
    double cost[9];        // estimated code length in bits of each layout 0..8
};

// Total code length in bits of a histogram's counts under their own
// frequencies: (N ln N - sum v ln v) / ln 2; 0 for an empty histogram.
double histogramBits(const Histogram& histogram);

// One pass over `length` bytes of `data`: fills `histograms` (kLayoutHistogramCount
// of them, cleared here) and picks the cheapest layout. `parameter` 1 excludes
// the text layout. Never reads beyond byte length - 4.
LayoutChoice detectLayout(const uint8_t* data, int64_t length, int parameter, Histogram* histograms);
