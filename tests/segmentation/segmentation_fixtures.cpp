// Synthetic data of unlike kinds for the segmentation tests.
#include "tests/segmentation/segmentation_fixtures.h"

#include <string>

#include "tricks/segmentation/segment.h"

namespace {

// Generates repeatable test data and flattens segment chains for comparison. wordText and
// smoothSignal each derive a state from their seed and draw from this xorshift step, so equal
// arguments give equal bytes. The state must not be zero, because shifts and exclusive-ors would
// leave it zero for good.
uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

Bytes wordText(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"the", "of", "and", "segment", "data", "group", "a", "is", "cost",
                                         "table", "piece", "in", "with", "model", "order", "text", "that", "it"};
    uint32_t state = seed * 2654435761u + 7;
    Bytes out;
    size_t column = 0;
    while (out.size() < n) {
        const std::string word = kWords[nextRandom(state) % (sizeof(kWords) / sizeof(kWords[0]))];
        out.insert(out.end(), word.begin(), word.end());
        column += word.size() + 1;
        // The column includes the separator after each word, so a line ends with the first word
        // that takes it past 60.
        if (column > 60) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    // The last word or separator may overshoot n, so the text can end inside a word.
    out.resize(n);
    return out;
}

Bytes smoothSignal(size_t n, uint32_t seed) {
    uint32_t state = seed * 2246822519u + 3;
    Bytes out(n);
    int value = 128;
    for (size_t i = 0; i < n; ++i) {
        // The step lies between -3 and 3, and the limits below keep the value from wrapping in a
        // byte.
        value += static_cast<int>(nextRandom(state) % 7) - 3;
        if (value < 16)
            value = 16;
        if (value > 240)
            value = 240;
        out[i] = static_cast<uint8_t>(value);
    }
    return out;
}

Bytes joinBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<PieceList> describeGroups(const Segment* groups) {
    std::vector<PieceList> out;
    for (const Segment* group = groups; group != nullptr; group = group->next) {
        PieceList pieces;
        for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece)
            pieces.emplace_back(piece->start, piece->length);
        out.push_back(pieces);
    }
    return out;
}
