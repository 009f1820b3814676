// Memory exhaustion round trips over generated mixed data.
#include <gtest/gtest.h>

#include "tests/engine/exhaustion_inputs.h"

namespace {

TEST(MixedUnderPressure, FortyMegabytesAtOrder32In96) {
    EXPECT_GE(expectRestoredUnderPressure(mixedData(40u << 20, 1), 96, 32), 2u);
}

TEST(MixedUnderPressure, FortyMegabytesAtOrder12In48) {
    EXPECT_GE(expectRestoredUnderPressure(mixedData(40u << 20, 2), 48, 12), 2u);
}

}  // namespace
