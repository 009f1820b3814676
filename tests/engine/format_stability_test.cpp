// Format stability: coded sizes and hashes of fixed inputs, so that a change to the coded form cannot pass unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_context.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/stream_harness.h"

namespace {

uint64_t fnv1a(const Bytes& data) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : data) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

struct FormatCase {
    const char* file;
    size_t length;       // bytes of the file used (0: all)
    unsigned megabytes;
    int order;
    size_t codedSize;
    uint64_t codedHash;
    uint32_t prunings;
};

// Produced by this coder. Archives already written depend on these exact
// bytes: a difference means a change of the format, not an improvement.
const FormatCase kCases[] = {
    {"alice29.txt", 0, 96, 12, 38235, 0x4aec424813f4601dull, 0},
    {"kppkn.gtb", 0, 96, 2, 34641, 0x4bc145d6fb3dfc61ull, 0},
    {"busybox.i386", 0, 48, 5, 391113, 0x8d29869b68d9567dull, 0},
    {"geo.protodata", 0, 96, 64, 11401, 0xe52c5a7c15989575ull, 0},
    {"gcide-8M.txt", 6000000, 48, 12, 1196649, 0x715ca8e1df47d8e6ull, 2},  // prunes twice
    // A 1 MB arena fills again and again: allocator fallbacks, gluing passes, undo and
    // pruning at low and high orders. Worked out independently by a separate model of the
    // coder written from the format's rules, not from this code (tests/engine/model,
    // pin_values.py); none is pre-passed. lcet10, urls.10K and gcide-8M also pin where
    // the pruning walk looks for a free run behind a symbol array: after its whole block.
    {"alice29.txt", 0, 1, 12, 39365, 0xf063f3115dc6bf19ull, 4},
    {"kppkn.gtb", 0, 1, 128, 31755, 0x671c53e8d1f11cb2ull, 8},
    {"lcet10.txt", 0, 1, 16, 104060, 0x7c94cecd60707236ull, 15},
    {"camera.pgm", 0, 1, 128, 138390, 0x7f4e8fdca9090864ull, 6},
    {"urls.10K", 300000, 1, 24, 78005, 0xd859122c0e1da762ull, 17},
    {"gcide-8M.txt", 400000, 1, 128, 94515, 0xc21aa10cf50a61afull, 17},
};

TEST(FormatStability, CodedFormOfFixedInputs) {
    REQUIRE_CORPUS();
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.file);
        Bytes data = corpusBytes(c.file);
        if (c.length != 0)
            data.resize(c.length);
        prepareEngine(c.megabytes, c.order);
        const Bytes coded = encodeOne(data);
        EXPECT_EQ(coded.size(), c.codedSize);
        EXPECT_EQ(fnv1a(coded), c.codedHash);
        EXPECT_EQ(testEngine().pruneCount(), c.prunings);
        if (c.megabytes == 1) {
            // The decoder must run out of memory at the same symbols and prune alike.
            FILE* file = fileFromBytes(coded);
            EXPECT_TRUE(decodeOne(file) == data);
            std::fclose(file);
            EXPECT_EQ(testEngine().pruneCount(), c.prunings);
        }
    }
}

// Short inputs built in place: sentences, a spread of byte values, a pair alternation and
// a run of four letters; then a skewed pseudo-random tail. Between them they reach every
// step of the symbol coder: guesses in both kinds of context, contexts skipped after an
// escape, binary contexts growing, arrays moving to larger blocks, estimator periods, and
// rescaling at the stream order (first context) and below it (suffix updates, escapes).
Bytes phraseBytes() {
    Bytes data;
    for (int i = 0; i < 4; ++i)
        for (const char* c = "the cat sat on the mat; the bat sat on the hat. "; *c != 0; ++c)
            data.push_back(static_cast<uint8_t>(*c));
    for (int v = 0; v < 256; v += 7)
        data.push_back(static_cast<uint8_t>(v));
    for (int i = 0; i < 40; ++i)
        for (const char* c = "abababac"; *c != 0; ++c)
            data.push_back(static_cast<uint8_t>(*c));
    for (int i = 0; i < 20; ++i)
        for (const char* c = "zyxw"; *c != 0; ++c)
            data.push_back(static_cast<uint8_t>(*c));
    return data;
}

// Half 'a', half 25 other letters, from two multiplicative hashes of the position.
Bytes skewedBytes() {
    Bytes data;
    for (uint64_t i = 0; i < 2000; ++i)
        data.push_back(static_cast<uint8_t>(((i * 2654435761u) >> 7) % 2 != 0 ? 'a' : 98 + ((i * 40503u) >> 5) % 25));
    return data;
}

Bytes hexBytes(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Coded streams (method byte 0 and body) worked out by the separate model of the coder
// (tests/engine/model/pin_values.py without arguments).
TEST(FormatStability, ShortInputsCodeToFixedStreams) {
    prepareEngine(8, 12);
    Bytes mixed = phraseBytes();
    ASSERT_EQ(mixed.size(), 629u);
    const Bytes tail = skewedBytes();
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    const struct {
        const char* label;
        Bytes data;
        int order;
        size_t codedSize;
        uint64_t codedHash;
    } cases[] = {
        {"phrases", phraseBytes(), 2, 126, 0x1b7f8dd9cf6e9dd2ull},
        {"phrases", phraseBytes(), 3, 112, 0x8e857d3139ffdbddull},
        {"phrases", phraseBytes(), 12, 93, 0x983849c31159f9e8ull},
        {"phrases and skewed letters", mixed, 2, 747, 0x8943d93af5305180ull},
        {"phrases and skewed letters", mixed, 3, 536, 0xfe9cbb4fc7e81a06ull},
        {"phrases and skewed letters", mixed, 12, 500, 0xa181dbec32894227ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " at order " + std::to_string(c.order));
        testContext().modelOrder = c.order;
        const Bytes coded = encodeOne(c.data);
        EXPECT_EQ(coded.size(), c.codedSize);
        EXPECT_EQ(fnv1a(coded), c.codedHash);
    }
    testContext().modelOrder = 3;
    const Bytes phrasesAtOrder3 = hexBytes(
        "0077d0b202f7c49bb6be02df933bd02a29b3eca29264afa6aaa967316971c44937ff431e541b55d22ce4bb746c"
        "1e1ddc6d9457311447f60984d854aee955ab506ba356e3dce70ea939a0785e1d4750b6aee3d72f704b65b0fae6"
        "e8e52517a0889f6c2a32ff93e39d206fef9716c84c00");
    EXPECT_EQ(encodeOne(phraseBytes()), phrasesAtOrder3);
    FILE* file = fileFromBytes(phrasesAtOrder3);
    EXPECT_EQ(decodeOne(file), phraseBytes());
    std::fclose(file);
}

}  // namespace
