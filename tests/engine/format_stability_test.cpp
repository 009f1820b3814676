// Format stability: coded sizes and hashes of fixed inputs, so that a change to the coded form cannot pass unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "engine/context_model.h"
#include "tests/engine/engine_test_util.h"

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
        EXPECT_EQ(g_model.pruneCount, c.prunings);
    }
}

}  // namespace
