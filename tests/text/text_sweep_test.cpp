// Round trips of the text trick with every parameter value 0..31 over the corpus (first megabyte of each file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "tests/text/text_test_support.h"

namespace {

constexpr size_t kSweepBytes = 1 << 20;

TEST(TextTrickSweep, EveryParameterValueRoundTripsOverTheCorpus) {
    REQUIRE_CORPUS();
    const std::string dictionaryDir = sourceDir() + "/data";
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dictionaryDir.c_str()), 0);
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
            const TrickRoundTrip r = roundTripThroughArchive(
                data, [&parameter](StreamBuffer*& list) { encodeText(parameter.c_str(), list); },
                [](FILE* archive) { return decodeText(archive); });
            ASSERT_EQ(r.header, header) << name << " " << parameter;
            ASSERT_TRUE(r.restored == data) << name << " " << parameter;
            ASSERT_TRUE(r.consumedExactly) << name << " " << parameter;
        }
    }
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
