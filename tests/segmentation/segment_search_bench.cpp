// Segmentation search benchmark: the search's time, pieces and groups on inputs built by repeating a file.
// Usage: segment_search_bench [-lLEVEL] file [MB...]   (default sizes 1 4 16 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/test_support.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"

// Times findGroups on one file repeated up to each requested size and prints a table row per size.
// Building the data and walking the result for the piece and group counts stay outside the timed
// span. The level is passed on as level + 2, so the default 5 searches with shift 7.
int main(int argc, char** argv) {
    int level = 5;
    int arg = 1;
    if (arg < argc && std::strncmp(argv[arg], "-l", 2) == 0)
        level = std::atoi(argv[arg++] + 2);
    if (arg >= argc) {
        std::fprintf(stderr, "usage: segment_search_bench [-lLEVEL] file [MB...]\n");
        return 1;
    }
    const Bytes source = readFileBytes(argv[arg++]);
    // An empty source would add nothing in the filling loop below, which would then never end.
    if (source.empty()) {
        std::fprintf(stderr, "segment_search_bench: cannot read the file or it is empty\n");
        return 1;
    }
    std::vector<size_t> sizes;
    for (; arg < argc; ++arg)
        sizes.push_back(static_cast<size_t>(std::atoi(argv[arg])));
    if (sizes.empty())
        sizes = {1, 4, 16, 64};
    std::printf("%8s %10s %8s %8s %10s\n", "MB", "seconds", "pieces", "groups", "MB/s");
    for (const size_t megabytes : sizes) {
        Bytes data;
        while (data.size() < (megabytes << 20))
            data.insert(data.end(), source.begin(), source.end());
        // The last copy usually overshoots, so the data are cut to the exact size.
        data.resize(megabytes << 20);
        const auto start = std::chrono::steady_clock::now();
        Segment* groups = findGroups(data.data(), static_cast<uint32_t>(data.size()), level + 2, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int groupCount = 0;
        int pieceCount = 0;
        for (const Segment* group = groups; group != nullptr; group = group->next) {
            ++groupCount;
            // A group's head record is also its first piece, so counting starts at the group
            // itself.
            for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece)
                ++pieceCount;
        }
        releaseGroups(groups);
        // The size column counts units of 1,048,576 bytes but the rate counts 1,000,000: 16 in 2
        // seconds shows 8.4.
        std::printf("%8zu %10.2f %8d %8d %10.1f\n", megabytes, seconds, pieceCount, groupCount,
                    static_cast<double>(megabytes << 20) / 1e6 / seconds);
        std::fflush(stdout);
    }
    return 0;
}
