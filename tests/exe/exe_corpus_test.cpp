// Every corpus file with -t3 through the archive: code in its mode, everything else through the fall-back.
#include <gtest/gtest.h>

#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tricks/trick_chain.h"

namespace {

TEST(ExeCorpus, EveryFileRoundTripsWithTrick3) {
    REQUIRE_CORPUS();
    ScopedDirectory dictionary(dictionaryDirectory());  // text goes on to word coding
    for (const std::string& name : corpusFiles()) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        const TrickRoundTrip r = roundTripThroughArchive(
            data, [](StreamBuffer*& list) { encodeTrickChain(testContext(), "3", list); },
            [](FILE* archive) { return decodeTrickChain(testContext(), archive); });
        EXPECT_TRUE(r.restored == data) << name;
        EXPECT_TRUE(r.consumedExactly) << name;
        if (r.header.size() >= 2 && !data.empty())
            std::printf("%-26s mode byte %d, %zu bytes coded\n", name.c_str(), r.header[1], r.archive.size());
    }
}

}  // namespace
