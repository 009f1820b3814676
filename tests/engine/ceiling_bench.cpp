// Perfect-prefetch ceiling (measuring builds, never shipped). Built twice from this file:
//   ceiling_record [-mMB] [-oORDER] file   (engine with every unit access traced) encodes the file with the model
//       alone and writes the model-memory lines of every step to standard output;
//   ceiling_bench [-mMB] [-oORDER] [-aAHEAD] [-rROUNDS] file...   (engine with a hook at each step only) reads
//       that trace from ceiling_record beside it, then times the model plainly and with every step's lines requested
//       AHEAD steps early, and prints the plain and the ceiling MB/s (thread CPU time, best of ROUNDS) of encoding and
//       decoding and the plain speed as a fraction of the ceiling.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/prefetch_trace.h"
#include "engine/range_coder.h"
#include "engine/stream_coder.h"
#include "engine/symbol_coder.h"
#include "tests/support/bench_support.h"

namespace {

// Replays (or not) the trace from its first step.
void startReplay(Engine& e, bool replay, uint32_t ahead) {
    PrefetchTrace& t = g_prefetchTrace;
    t.replaying = replay;
    t.arena = e.arenaBase();
    t.ahead = ahead;
    t.step = 0;
}

struct Run {
    double seconds;
    bool ok;
};

// Encodes `data` with the model alone into `coded`; the trace in `mode`.
Run encodeModel(Engine& e, const std::vector<uint8_t>& data, int order, bool replay, uint32_t ahead,
                std::vector<uint8_t>& coded) {
    StreamBuffer buffer(0, 128, nullptr);
    buffer.reset(static_cast<int32_t>(data.size()));
    if (!data.empty())
        std::memcpy(buffer.begin(), data.data(), data.size());
    coded.clear();
    startReplay(e, replay, ahead);
    const double start = threadSeconds();
    startModel(e, &buffer, order);
    startEncoding(e.rangeCoder(), &coded);
    do {
        restartSymbolRound(e.coder());
        encodeSymbols(e, &buffer);
    } while (e.coder().symbolCountdown == 0);
    flushEncoder(e.rangeCoder());
    const double seconds = threadSeconds() - start;
    g_prefetchTrace.replaying = false;
    return {seconds, true};
}

[[maybe_unused]] Run decodeModel(Engine& e, const std::vector<uint8_t>& coded, const std::vector<uint8_t>& data, int order,
                bool replay, uint32_t ahead) {
    FILE* file = std::tmpfile();
    if (file == nullptr)
        return {0, false};
    std::fwrite(coded.data(), 1, coded.size(), file);
    std::rewind(file);
    StreamBuffer buffer(0, 128, nullptr);
    startReplay(e, replay, ahead);
    const double start = threadSeconds();
    startModel(e, &buffer, order);
    startDecoding(e.rangeCoder(), file);
    do {
        restartSymbolRound(e.coder());
        decodeSymbols(e, &buffer);
    } while (e.coder().symbolCountdown == 0);
    const double seconds = threadSeconds() - start;
    g_prefetchTrace.replaying = false;
    std::fclose(file);
    buffer.trimAndRewind();
    const bool ok = static_cast<size_t>(buffer.capacity) == data.size() &&
                    (data.empty() || std::memcmp(buffer.begin(), data.data(), data.size()) == 0);
    return {seconds, ok};
}

}  // namespace

#ifdef NIMBOLT_PREFETCH_RECORD

int main(int argc, char** argv) {
    unsigned megabytes = 3072;
    int order = 12;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-m", 2) == 0)
            megabytes = static_cast<unsigned>(std::atoi(argv[i] + 2));
        else if (std::strncmp(argv[i], "-o", 2) == 0)
            order = std::atoi(argv[i] + 2);
        else
            path = argv[i];
    }
    const std::vector<uint8_t> data = path != nullptr ? readWholeFile(path) : std::vector<uint8_t>();
    initEngineTables();
    static Engine engine;
    if (data.empty() || !engine.holdArena(megabytes))
        return 1;
    std::vector<uint8_t> coded;
    encodeModel(engine, data, order, false, 0, coded);
    const PrefetchTrace& t = g_prefetchTrace;
    const uint64_t counts[2] = {t.stepStart.size(), t.lines.size()};
    std::fwrite(counts, sizeof counts, 1, stdout);
    std::fwrite(t.stepStart.data(), sizeof(uint32_t), t.stepStart.size(), stdout);
    std::fwrite(t.lines.data(), sizeof(uint32_t), t.lines.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

#else

// The trace of `path` from the recorder beside this program; false when it failed.
bool readTrace(const char* self, const char* path, unsigned megabytes, int order) {
    std::string recorder = self;
    const size_t slash = recorder.rfind('/');
    recorder = (slash == std::string::npos ? std::string(".") : recorder.substr(0, slash)) + "/ceiling_record";
    const std::string command = "'" + recorder + "' -m" + std::to_string(megabytes) + " -o" + std::to_string(order) +
                                " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    PrefetchTrace& t = g_prefetchTrace;
    uint64_t counts[2] = {0, 0};
    bool ok = std::fread(counts, sizeof counts, 1, pipe) == 1;
    if (ok) {
        t.stepStart.resize(counts[0]);
        t.lines.resize(counts[1]);
        ok = std::fread(t.stepStart.data(), sizeof(uint32_t), counts[0], pipe) == counts[0] &&
             std::fread(t.lines.data(), sizeof(uint32_t), counts[1], pipe) == counts[1];
    }
    return pclose(pipe) == 0 && ok;
}

int main(int argc, char** argv) {
    unsigned megabytes = 3072;
    int order = 12;
    uint32_t ahead = 4;
    int rounds = 3;
    initEngineTables();
    static Engine engine;
    bool failed = false;
    std::printf("%-28s %10s %9s %9s %6s %9s %9s %6s\n", "file", "bytes", "enc MB/s", "ceiling", "frac", "dec MB/s",
                "ceiling", "frac");
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-m", 2) == 0) { megabytes = static_cast<unsigned>(std::atoi(argv[i] + 2)); continue; }
        if (std::strncmp(argv[i], "-o", 2) == 0) { order = std::atoi(argv[i] + 2); continue; }
        if (std::strncmp(argv[i], "-a", 2) == 0) { ahead = static_cast<uint32_t>(std::atoi(argv[i] + 2)); continue; }
        if (std::strncmp(argv[i], "-r", 2) == 0) { rounds = std::atoi(argv[i] + 2); continue; }
        const std::vector<uint8_t> data = readWholeFile(argv[i]);
        if (data.empty())
            continue;
        if (!engine.holdArena(megabytes)) {
            std::fprintf(stderr, "no arena of %u MB\n", megabytes);
            return 1;
        }
        if (!readTrace(argv[0], argv[i], megabytes, order)) {
            std::fprintf(stderr, "%s: no trace from ceiling_record\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> coded;
        std::vector<uint8_t> again;
        encodeModel(engine, data, order, false, ahead, coded);
        double best[4] = {1e30, 1e30, 1e30, 1e30};  // plain and ceiling encode, plain and ceiling decode
        bool ok = true;
        for (int r = 0; r < rounds; ++r) {
            // Plain and ceiling alternate, each first in every other round.
            for (int k = 0; k < 2; ++k) {
                const bool ceiling = (k + r) % 2 == 1;
                const Run encode = encodeModel(engine, data, order, ceiling, ahead, again);
                ok = ok && again == coded;
                const Run decode = decodeModel(engine, coded, data, order, ceiling, ahead);
                ok = ok && decode.ok;
                best[ceiling ? 1 : 0] = encode.seconds < best[ceiling ? 1 : 0] ? encode.seconds : best[ceiling ? 1 : 0];
                best[ceiling ? 3 : 2] = decode.seconds < best[ceiling ? 3 : 2] ? decode.seconds : best[ceiling ? 3 : 2];
            }
        }
        const double mb = static_cast<double>(data.size()) / 1e6;
        std::printf("%-28s %10zu %9.2f %9.2f %6.3f %9.2f %9.2f %6.3f%s\n", argv[i], data.size(), mb / best[0],
                    mb / best[1], best[1] / best[0], mb / best[2], mb / best[3], best[3] / best[2],
                    ok ? "" : "  MISMATCH");
        failed = failed || !ok;
    }
    engine.releaseArena();
    return failed ? 1 : 0;
}

#endif
