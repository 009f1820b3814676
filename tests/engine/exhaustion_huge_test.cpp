// Memory exhaustion round trip of a 200 MB stream (the corpus concatenated, then generated data) in 48 MB.
#include <gtest/gtest.h>

#include "tests/engine/exhaustion_inputs.h"

namespace {

TEST(HugeUnderPressure, TwoHundredMegabytesAtOrder6In48) {
    REQUIRE_CORPUS();
    Bytes data = concatenatedCorpus(100u << 20);
    const Bytes mixed = mixedData(100u << 20, 3);
    data.insert(data.end(), mixed.begin(), mixed.end());
    EXPECT_GE(expectRestoredUnderPressure(data, 48, 6), 4u);
}

}  // namespace
