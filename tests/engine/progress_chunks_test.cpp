// Live progress splits the coding loop's rounds into chunks: the coded bytes
// and the decoded bytes stay exactly those of undivided rounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/stream_settings.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"

namespace {

// Live progress that records its calls (and drops the marks).
class RecordedProgress : public StreamProgress {
public:
    void putMark(char) override {}
    bool showsAdvance() const override { return true; }
    void advance(uint64_t done, uint64_t total) override {
        reported.push_back(done);
        totals.push_back(total);
    }
    std::vector<uint64_t> reported;
    std::vector<uint64_t> totals;
};

// Random text in a 64-letter alphabet, which the match pre-pass leaves alone.
Bytes randomText(size_t n, uint32_t seed) {
    Bytes data = randomBytes(n, seed);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>('0' + (byte & 63));
    return data;
}

}  // namespace

TEST(ProgressChunks, ChunkedRoundsCodeAndDecodeTheSameBytes) {
    const struct {
        const char* label;
        unsigned megabytes;
        int order;
        Bytes data;
    } cases[] = {
        // Past one round of 0x800000 symbols, so a round boundary falls between chunks.
        {"two rounds", 48, 2, randomText(0x800000 + 300000, 3)},
        // A deeper model over a shorter stream: chunks end inside the first round only.
        {"order 12", 48, 12, randomText(1000000, 4)},
    };
    StreamProgress* const marks = testContext().progress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        prepareEngine(c.megabytes, c.order);
        testContext().progress = nullptr;
        const Bytes plain = encodeOne(c.data);
        RecordedProgress recorded;
        testContext().progress = &recorded;
        const Bytes chunked = encodeOne(c.data);
        EXPECT_TRUE(chunked == plain) << "the coded stream changed when its rounds were split";
        // A call at the start, then one per chunk of 0x40000 symbols, in increasing order.
        ASSERT_GE(recorded.reported.size(), c.data.size() / 0x40000 + 1);
        EXPECT_EQ(recorded.reported.front(), 0u);
        for (size_t i = 1; i < recorded.reported.size(); ++i)
            EXPECT_EQ(recorded.reported[i], recorded.reported[i - 1] + 0x40000) << i;
        EXPECT_EQ(recorded.totals.back(), c.data.size() + 1);

        recorded.reported.clear();
        FILE* file = fileFromBytes(plain);
        const Bytes restored = decodeOne(file);
        std::fclose(file);
        testContext().progress = marks;
        EXPECT_TRUE(restored == c.data);
        EXPECT_GE(recorded.reported.size(), c.data.size() / 0x40000 + 1);
    }
}
