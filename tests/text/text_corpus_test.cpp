// Round trips of the text trick over every corpus file: the default flags on whole files, and every parameter value 0..31 on each file's first megabyte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/test_context.h"
#include "tests/text/text_test_support.h"
#include "tricks/trick_chain.h"

namespace {

constexpr size_t kSweepBytes = 1 << 20;

TrickRoundTrip roundTripText(const Bytes& data, const std::string& parameter) {
    return roundTripThroughArchive(
        data, [&parameter](StreamBuffer*& list) { encodeText(testContext(), parameter.c_str(), list, trickChainCalls()); },
        [](FILE* archive) { return decodeText(testContext(), archive, trickChainCalls()); });
}

TEST(TextTrickCorpus, EveryFileRoundTripsWithTheDefaultFlags) {
    REQUIRE_CORPUS();
    ScopedDirectory inside(dictionaryDirectory());
    for (const std::string& name : corpusFiles()) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        const TrickRoundTrip r = roundTripText(data, "");
        ASSERT_TRUE(r.restored == data) << name;
        ASSERT_TRUE(r.consumedExactly) << name;
    }
}

TEST(TextTrickCorpus, EveryParameterValueRoundTripsOnEachFirstMegabyte) {
    REQUIRE_CORPUS();
    ScopedDirectory inside(dictionaryDirectory());
    for (const std::string& name : corpusFiles()) {
        Bytes data = readFileBytes(corpusDir() + "/" + name);
        if (data.size() > kSweepBytes)
            data.resize(kSweepBytes);
        // The trick's output depends only on the header bytes the analysis
        // writes (the surviving flags and the line parameters), so parameter
        // values that lead to the same header need one archive round trip.
        std::set<Bytes> headersDone;
        for (int value = 0; value < 32; ++value) {
            const Bytes header = analyse(data, value).header;
            if (!headersDone.insert(header).second)
                continue;
            const std::string parameter = "(" + std::to_string(value) + ")";
            const TrickRoundTrip r = roundTripText(data, parameter);
            ASSERT_EQ(r.header, header) << name << " " << parameter;
            ASSERT_TRUE(r.restored == data) << name << " " << parameter;
            ASSERT_TRUE(r.consumedExactly) << name << " " << parameter;
        }
    }
}

}  // namespace
