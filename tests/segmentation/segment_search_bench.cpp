// Segmentation search benchmark: the search's time, pieces, groups and a digest of its result on inputs built by repeating a file.
// Usage: segment_search_bench [-lLEVEL] [-jTHREADS] [-bPOINTS [-pPRICES] [-sBYTES]] [-WFILE|-RFILE] file [MB...]   (default sizes
// 1 4 16 64; a size below the file's takes a prefix; -j: workers for the cut scans, default 1; -b: the bounded
// search with POINTS grid points per piece of at least BYTES bytes and PRICES candidates priced per merge pass,
// 0 for all, each with BoundedSearchLimits' default when not given). "cpu s" is the process's processor time,
// "cuts s" that of the cuts alone (the rest is the grouping's), "group s" the grouping's wall time. The
// estimate is the groups' summed cost in bytes. -WFILE writes the pieces the cuts made (start, length, cost, data
// cost, index: five 32-bit words each, in list order) and -RFILE takes them from such a file instead of cutting,
// so that the grouping alone can be timed again and again.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/worker_pool.h"
#include "tests/support/test_support.h"
#include "tricks/segmentation/bounded_search.h"
#include "tricks/segmentation/segment_search.h"
#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment_grouping.h"

namespace {

// FNV-1a over every group's pieces (start, length) in chain order, so that two
// builds can be compared for identical cuts and groups.
uint64_t digestOf(const Segment* groups) {
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (value >> (8 * i)) & 255;
            hash *= 1099511628211ull;
        }
    };
    for (const Segment* group = groups; group != nullptr; group = group->next) {
        for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece) {
            mix(piece->start);
            mix(piece->length);
        }
        mix(0xFFFFFFFFu);  // the group ends
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    int level = 5;
    int threads = 1;
    int gridPoints = 0;
    int prices = -1;
    int shortestGrid = -1;
    const char* savePieces = nullptr;
    const char* loadPieces = nullptr;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strncmp(argv[arg], "-l", 2) == 0)
            level = std::atoi(argv[arg] + 2);
        else if (std::strncmp(argv[arg], "-j", 2) == 0)
            threads = std::atoi(argv[arg] + 2);
        else if (std::strncmp(argv[arg], "-b", 2) == 0)
            gridPoints = std::atoi(argv[arg] + 2);
        else if (std::strncmp(argv[arg], "-p", 2) == 0)
            prices = std::atoi(argv[arg] + 2);
        else if (std::strncmp(argv[arg], "-s", 2) == 0)
            shortestGrid = std::atoi(argv[arg] + 2);
        else if (std::strncmp(argv[arg], "-W", 2) == 0)
            savePieces = argv[arg] + 2;
        else if (std::strncmp(argv[arg], "-R", 2) == 0)
            loadPieces = argv[arg] + 2;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: segment_search_bench [-lLEVEL] [-jTHREADS] [-bPOINTS [-pPRICES] [-sBYTES]] file [MB...]\n");
        return 1;
    }
    const Bytes source = readFileBytes(argv[arg++]);
    if (source.empty()) {
        std::fprintf(stderr, "segment_search_bench: cannot read the file or it is empty\n");
        return 1;
    }
    std::vector<size_t> sizes;
    for (; arg < argc; ++arg)
        sizes.push_back(static_cast<size_t>(std::atoi(argv[arg])));
    if (sizes.empty())
        sizes = {1, 4, 16, 64};
    WorkerPool pool(threads < 1 ? 1 : static_cast<unsigned>(threads));
    std::printf("%8s %10s %8s %8s %8s %8s %8s %10s %16s %14s\n", "MB", "seconds", "cpu s", "cuts s", "group s",
                "pieces", "groups", "MB/s", "digest", "estimate");
    for (const size_t megabytes : sizes) {
        Bytes data;
        while (data.size() < (megabytes << 20))
            data.insert(data.end(), source.begin(), source.end());
        data.resize(megabytes << 20);
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        BoundedSearchLimits limits;
        limits.gridPoints = static_cast<uint32_t>(gridPoints);
        if (prices >= 0)
            limits.mostPricesPerPass = static_cast<uint32_t>(prices);
        if (shortestGrid >= 0)
            limits.shortestGridPiece = static_cast<uint32_t>(shortestGrid);
        // The search's stages one by one, to time the cuts and the grouping
        // apart; with -b, set up as findGroupsBounded sets them up.
        SegmentSearch search;
        startSearch(search, data.data(), static_cast<uint32_t>(data.size()), nullptr);
        search.pool = &pool;
        if (gridPoints > 0) {
            search.gridPoints = limits.gridPoints;
            search.shortestGridPiece = limits.shortestGridPiece;
            search.mostPricesPerPass = limits.mostPricesPerPass;
        }
        std::vector<Segment*> slots;
        if (loadPieces != nullptr) {
            FILE* f = std::fopen(loadPieces, "rb");
            if (f == nullptr) {
                std::fprintf(stderr, "segment_search_bench: cannot read %s\n", loadPieces);
                return 1;
            }
            uint32_t v[5];
            while (std::fread(v, 4, 5, f) == 5) {
                Segment* piece = new Segment;
                piece->start = v[0];
                piece->length = piece->groupLength = v[1];
                piece->cost = v[2];
                piece->dataCost = v[3];
                piece->index = static_cast<int32_t>(v[4]);
                slots.push_back(piece);
            }
            std::fclose(f);
            slots.push_back(nullptr);
        } else {
            slots = splitIntoPieces(search, level + 2);
        }
        if (savePieces != nullptr) {
            FILE* f = std::fopen(savePieces, "wb");
            if (f == nullptr) {
                std::fprintf(stderr, "segment_search_bench: cannot write %s\n", savePieces);
                return 1;
            }
            for (const Segment* piece : slots) {
                if (piece == nullptr)
                    continue;
                const uint32_t v[5] = {piece->start, piece->length, piece->cost, piece->dataCost,
                                       static_cast<uint32_t>(piece->index)};
                std::fwrite(v, 4, 5, f);
            }
            std::fclose(f);
        }
        const double splitSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const auto groupingStart = std::chrono::steady_clock::now();
        gatherGroups(search, slots, level + 2);
        const double groupingSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - groupingStart).count();
        Segment* groups = chainGroupsByStart(slots);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        int groupCount = 0;
        int pieceCount = 0;
        uint64_t costs = 0;
        for (const Segment* group = groups; group != nullptr; group = group->next) {
            ++groupCount;
            costs += group->cost;
            for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece)
                ++pieceCount;
        }
        const uint64_t digest = digestOf(groups);
        releaseGroups(groups);
        CostTable table;
        buildCostTable(table, static_cast<uint32_t>(data.size()));
        std::printf("%8zu %10.2f %8.2f %8.2f %8.2f %8d %8d %10.1f %016llx %14.0f\n", megabytes, seconds,
                    cpuSeconds, splitSeconds, groupingSeconds,
                    pieceCount, groupCount,
                    static_cast<double>(megabytes << 20) / 1e6 / seconds, static_cast<unsigned long long>(digest),
                    static_cast<double>(costs) / table.unitsPerBit / 8);
        std::fflush(stdout);
    }
    return 0;
}
