// Bounded against exact segmentation search on one input: search time, groups, the cost model's estimate and the coded size, with the restore checked.
// Usage: bounded_search_size_bench file MB [POINTS] [LEVEL]   (a prefix of MB megabytes; POINTS grid points, default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/stream_buffer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/segmentation/bounded_search.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/segmentation/segmentation_trick.h"
#include "tricks/trick_chain.h"

namespace {

// Times one segmentation search over the data, then codes the groups into an archive and restores
// them to check the result. main loads a prefix of the file and calls measure twice with the same
// data and shift, first exact and then bounded, so the two printed lines differ only through the
// search. The groups must live until the round trip has run its encoding callback, and are
// released after it.
void measure(const char* name, const Bytes& data, int shift, const BoundedSearchLimits* limits) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    const auto start = std::chrono::steady_clock::now();
    // Null limits select the exact search. Only this call is timed, not the coding.
    Segment* groups = limits != nullptr ? findGroupsBounded(data.data(), length, shift, *limits, nullptr)
                                        : findGroups(data.data(), length, shift, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int groupCount = 0;
    for (const Segment* group = groups; group != nullptr; group = group->next)
        ++groupCount;
    const TrickRoundTrip result = roundTripThroughArchive(
        data,
        [&](StreamBuffer*& list) {
            // The trick number and the length as four big-endian bytes go into the header before
            // the groups are emitted, because the decoder reads them back through the trick chain.
            // A length of 1048576 is stored as 00 10 00 00.
            testContext().header->putByte(1);
            testContext().header->putBE32(length);
            StreamBuffer* coded = emitGroups(testContext(), list->begin(), groups, trickChainCalls());
            delete list;
            list = coded;
        },
        [](FILE* archive) { return decodeTrickChain(testContext(), archive); }, 1536);
    releaseGroups(groups);
    std::printf("%-8s search %8.2f s  groups %6d  archive %12zu bytes  restored %s\n", name, seconds, groupCount,
                result.archive.size(), result.restored == data && result.consumedExactly ? "yes" : "NO");
    // Flushing shows the exact result before the bounded search begins.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bounded_search_size_bench file MB [POINTS] [LEVEL]\n");
        return 1;
    }
    Bytes data = readFileBytes(argv[1]);
    const size_t megabytes = static_cast<size_t>(std::atoi(argv[2]));
    // Shifting by 20 turns megabytes into bytes, so 2 gives 2097152. A smaller file is used whole.
    if (data.size() > (megabytes << 20))
        data.resize(megabytes << 20);
    BoundedSearchLimits limits;
    if (argc > 3)
        limits.gridPoints = static_cast<uint32_t>(std::atoi(argv[3]));
    // The default level 5 gives a shift of 7.
    const int shift = (argc > 4 ? std::atoi(argv[4]) : 5) + 2;
    const ScopedDirectory dictionary(dictionaryDirectory());
    measure("exact", data, shift, nullptr);
    measure("bounded", data, shift, &limits);
    return 0;
}
