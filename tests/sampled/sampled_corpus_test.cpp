// Round trips of every corpus file through the sampled-data trick, with and without the text layout.
// Built twice: files up to 1 MB, and (label large) the bigger ones.
#include "tests/support/test_context.h"
#include "tricks/sampled/sampled_trick.h"
#include "tricks/trick_chain.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <string>

#include "tests/support/stream_harness.h"

namespace {

#ifdef NIMBOLT_SAMPLED_LARGE_FILES
constexpr bool kLargeFiles = true;
#else
constexpr bool kLargeFiles = false;
#endif
// This is 1,048,576 bytes. A file of exactly this size counts as small, because the comparison
// with it is strict.
constexpr size_t kLargeFileBytes = 1 << 20;

void expectRoundTrip(const std::string& name, const char* text) {
    const Bytes data = readFileBytes(corpusDir() + "/" + name);
    // Keeps a file only when its size class matches the build, so the two builds together cover
    // each file once. A skipped file just returns and raises no failure.
    if ((data.size() > kLargeFileBytes) != kLargeFiles)
        return;
    const TrickRoundTrip r = roundTripThroughArchive(
        data, [text](StreamBuffer*& list) { encodeSampled(testContext(), text, list, trickChainCalls()); },
        [](FILE* archive) { return decodeSampled(testContext(), archive, trickChainCalls()); });
    ASSERT_FALSE(r.header.empty()) << name;
    const int headerByte = r.header[0];
    EXPECT_TRUE(r.restored == data) << name << " with '" << text << "' (header byte " << headerByte << ")";
    EXPECT_TRUE(r.consumedExactly) << name << " with '" << text << "'";
    // The empty text has its terminator at index 0, so only "(1)" enters this branch.
    if (text[0] == '(') {
        EXPECT_EQ(r.header.size(), 1u) << name;
        EXPECT_LT(headerByte & 15, 8) << name << ": (1) forbids the text layout";
    }
    std::printf("\n%s '%s': header byte %d\n", name.c_str(), text, headerByte);
}

TEST(SampledCorpus, EveryFileRoundTrips) {
    REQUIRE_CORPUS();
    // Must outlive the whole loop: runs with the empty text may reach the text trick, which looks
    // for its dictionary in the current directory.
    const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
    for (const std::string& name : corpusFiles())
        for (const char* text : {"", "(1)"})
            expectRoundTrip(name, text);
}

}  // namespace
