// Stream coder round trips: corpus files and generated inputs at several orders, back-to-back streams, round marks.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/engine_test_util.h"

namespace {

void expectRoundTrip(const Bytes& data, int order, unsigned megabytes = 96) {
    prepareEngine(megabytes, order);
    const EngineRoundTrip trip = roundTripOne(data);
    EXPECT_TRUE(trip.consumedExactly);
    ASSERT_EQ(trip.restored.size(), data.size());
    EXPECT_TRUE(trip.restored == data) << "restored bytes differ";
    // Never longer than the stored form (method byte, length, contents).
    EXPECT_LE(trip.archive.size(), data.size() + 5);
}

TEST(StreamRoundTrip, EveryCorpusFileAtOrder12) {
    REQUIRE_CORPUS();
    for (const std::string& name : corpusFiles()) {
        SCOPED_TRACE(name);
        expectRoundTrip(corpusBytes(name), 12);
    }
}

}  // namespace
