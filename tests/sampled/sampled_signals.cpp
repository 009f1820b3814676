// Generated test signals for the sampled-data trick.
#include "tests/sampled/sampled_signals.h"

#include <cmath>

Bytes sineBytes(size_t frames, int channels, double amplitude) {
    Bytes data;
    data.reserve(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Channel c also starts c radians into its wave, so the channels differ from the first
            // frame on. With the default amplitude the values stay within 28..228; an amplitude of
            // 128 would reach 256, which wraps to 0 in the cast.
            const double v = 128.0 + amplitude * std::sin(static_cast<double>(i) * (0.013 + 0.007 * c) + c);
            data.push_back(static_cast<uint8_t>(std::lround(v)));
        }
    return data;
}

Bytes sineWords(size_t frames, int channels, double amplitude) {
    Bytes data;
    data.reserve(frames * 2 * static_cast<size_t>(channels));
    // The fixed start value and the unsigned arithmetic, which wraps modulo 2^32, give the same
    // noise in every run. One state runs through all channels in turn.
    uint32_t noise = 977;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double t = static_cast<double>(i);
            const double v = amplitude * std::sin(t * (0.011 + 0.005 * c) + 2 * c) +
                             0.2 * amplitude * std::sin(t * (0.057 + 0.01 * c));
            // The noise term is -4..4. The two sines together reach at most 1.2 times the
            // amplitude, so the default of 12000 stays within about 14404 and fits a signed word.
            const int32_t s = static_cast<int32_t>(std::lround(v)) + static_cast<int32_t>((noise >> 16) % 9) - 4;
            // The cast keeps the low 16 bits, so a larger value wraps instead of stopping at the
            // limit: 40000 reads back as -25536.
            const uint16_t w = static_cast<uint16_t>(s);
            data.push_back(static_cast<uint8_t>(w & 255));
            data.push_back(static_cast<uint8_t>(w >> 8));
        }
    return data;
}

Bytes sawtooth(size_t n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(i);
    return data;
}

Bytes prose(size_t n) {
    static const char* const kParagraph =
        "It was a bright cold day in April, and the clocks were striking thirteen. The hallway smelt of "
        "boiled cabbage and old rag mats. At one end of it a coloured poster, too large for indoor display, "
        "had been tacked to the wall. It depicted simply an enormous face, more than a metre wide: the face "
        "of a man of about forty-five, with a heavy black moustache and ruggedly handsome features. Winston "
        "made for the stairs. It was no use trying the lift. Even at the best of times it was seldom "
        "working, and at present the electric current was cut off during daylight hours. It was part of "
        "the economy drive in preparation for Hate Week. The flat was seven flights up, and Winston, who "
        "was thirty-nine and had a varicose ulcer above his right ankle, went slowly, resting several "
        "times on the way.\r\n";
    std::string text;
    int round = 0;
    while (text.size() < n) {
        text += kParagraph;
        // The rising chapter number keeps the repeated paragraphs from being one exact period.
        text += "Chapter " + std::to_string(++round) + ".\r\n\r\n";
    }
    text.resize(n);
    return bytesOf(text);
}

Bytes dropFront(const Bytes& data, size_t k) {
    // The test comes first because an iterator more than one step past the end must not be formed;
    // dropping everything or more gives an empty result.
    return k >= data.size() ? Bytes() : Bytes(data.begin() + static_cast<long>(k), data.end());
}

namespace {

// Linear congruential generator with its full 32-bit state. It hands out only the upper half,
// 0..65535, because the low bits of such a generator repeat after short periods.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

}  // namespace

Bytes walkBytes(size_t n, int channels, uint32_t seed) {
    Lcg g{seed};
    // Room for four channels, so `channels` must be 1 to 4; they start at 128, 148, 168 and 188.
    int x[4];
    for (int c = 0; c < channels; ++c)
        x[c] = 128 + 20 * c;
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(i % static_cast<size_t>(channels));
        // The mask wraps the walk at both ends, so a step of -1 from 0 leads to 255. Since n
        // counts bytes, not frames, the last frame may be incomplete.
        x[c] = (x[c] + static_cast<int>(g.next() % 7) - 3) & 255;
        out.push_back(static_cast<uint8_t>(x[c]));
    }
    return out;
}

namespace {

// Low byte first. A negative value is stored in two's complement: -2 becomes FE FF.
void putWord(Bytes* out, int value) {
    out->push_back(static_cast<uint8_t>(value & 255));
    out->push_back(static_cast<uint8_t>((value >> 8) & 255));
}

int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

Bytes walkWords(size_t frames, int channels, uint32_t seed) {
    Lcg g{seed};
    int x[2] = {0, 0}, v[2] = {0, 0};
    Bytes out;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The random draw changes the step, not the sample, so neighbouring steps differ by at
            // most 2 and the signal bends slowly.
            v[c] = clampTo(v[c] + static_cast<int>(g.next() % 5) - 2, -200, 200);
            // The limit of 30000 keeps each sample inside the signed 16-bit range, so putWord
            // loses nothing.
            x[c] = clampTo(x[c] + v[c], -30000, 30000);
            putWord(&out, x[c]);
        }
    return out;
}

Bytes smoothWords(size_t frames, int channels, uint32_t seed, int jerk) {
    Lcg g{seed};
    int x[2] = {0, 0}, v[2] = {0, 0}, a[2] = {0, 0};
    Bytes out;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The draw lies in -jerk..jerk; with jerk 0 it is always 0 and the signal stays at
            // zero. The order matters: acceleration feeds the step, which feeds the sample.
            a[c] = clampTo(a[c] + static_cast<int>(g.next() % static_cast<uint32_t>(2 * jerk + 1)) - jerk, -8, 8);
            v[c] = clampTo(v[c] + a[c], -300, 300);
            x[c] = clampTo(x[c] + v[c], -30000, 30000);
            putWord(&out, x[c]);
        }
    return out;
}

Bytes taggedWords(size_t n, uint32_t seed) {
    Lcg g{seed};
    uint32_t v = 0x800;
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        // Going below zero wraps in unsigned arithmetic and the mask brings it back into 12 bits:
        // 0 - 30 becomes 0xFE2.
        v = (v + g.next() % 61 - 30) & 0xFFF;
        const uint32_t kind = g.next() % 10;
        // With v = 0x2A5, kinds 0 to 6 give 0x1AA5, kinds 7 and 8 give 0x32A5 and kind 9 gives
        // 0x12A5, which lies below the tagged range.
        const uint32_t w = kind < 7 ? (0x1800 | (v & 0x7FF)) : (kind < 9 ? (0x3000 | v) : (0x1000 | v));
        putWord(&out, static_cast<int>(w));
    }
    return out;
}
