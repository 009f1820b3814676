// Memory exhaustion round trips over the corpus concatenated: prunings within one stream at each order.
#include <gtest/gtest.h>

#include "tests/engine/exhaustion_inputs.h"

namespace {

// These tests push corpus data through a small arena and require both a correct round trip and a
// minimum number of prunings, so a run that never fills the memory fails.
struct PressureCase {
    unsigned megabytes;
    int order;
};

class CorpusUnderPressure : public ::testing::TestWithParam<PressureCase> {};

TEST_P(CorpusUnderPressure, RestoresAfterRepeatedPruning) {
    REQUIRE_CORPUS();
    // Static, so the 20 MiB input is built once and shared by the parameter cases.
    static const Bytes data = concatenatedCorpus(20u << 20);
    const uint32_t prunings = expectRestoredUnderPressure(data, GetParam().megabytes, GetParam().order);
    EXPECT_GE(prunings, 2u);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndOrder, CorpusUnderPressure,
                         ::testing::Values(PressureCase{48, 6}, PressureCase{96, 12}, PressureCase{48, 32}));

TEST(NoisyCorpusUnderPressure, OrderTwoFillsAndPrunes) {
    REQUIRE_CORPUS();
    EXPECT_GE(expectRestoredUnderPressure(noisyCorpus(24u << 20, 4), 48, 2), 1u);
}

}  // namespace
