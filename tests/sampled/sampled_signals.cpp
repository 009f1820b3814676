// Generated test signals for the sampled-data trick.
#include "tests/sampled/sampled_signals.h"

#include <cmath>

Bytes sineBytes(size_t frames, int channels, double amplitude) {
    Bytes data;
    data.reserve(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = 128.0 + amplitude * std::sin(static_cast<double>(i) * (0.013 + 0.007 * c) + c);
            data.push_back(static_cast<uint8_t>(std::lround(v)));
        }
    return data;
}

Bytes sineWords(size_t frames, int channels, double amplitude) {
    Bytes data;
    data.reserve(frames * 2 * static_cast<size_t>(channels));
    uint32_t noise = 977;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double t = static_cast<double>(i);
            const double v = amplitude * std::sin(t * (0.011 + 0.005 * c) + 2 * c) +
                             0.2 * amplitude * std::sin(t * (0.057 + 0.01 * c));
            const int32_t s = static_cast<int32_t>(std::lround(v)) + static_cast<int32_t>((noise >> 16) % 9) - 4;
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
        text += "Chapter " + std::to_string(++round) + ".\r\n\r\n";
    }
    text.resize(n);
    return bytesOf(text);
}

Bytes dropFront(const Bytes& data, size_t k) {
    return k >= data.size() ? Bytes() : Bytes(data.begin() + static_cast<long>(k), data.end());
}
