// Engine benchmark: codes files as single streams through encodeStream/decodeStream and prints sizes and MB/s.
// Usage: engine_bench [-mMB] [-oORDER] [-rREPEAT] file...   (-r concatenates each file REPEAT times)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tests/support/bench_support.h"

namespace {

// Wall-clock time, which includes waiting on file I/O; threadSeconds, used beside it, gives the
// CPU time for the last two columns.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint8_t> readWhole(const char* path, int repeat) {
    std::vector<uint8_t> data = readWholeFile(path);
    // The length is fixed before the loop, so each pass adds one copy of the file instead of
    // doubling what is there: 10 bytes with a repeat of 3 grow to 20, then 30. A repeat of 1 or
    // less leaves the file as read.
    const size_t one = data.size();
    for (int r = 1; r < repeat; ++r)
        data.insert(data.end(), data.begin(), data.begin() + static_cast<long>(one));
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned megabytes = 3072;
    int order = 12;
    int repeat = 1;
    initEngineTables();
    std::printf("%-28s %12s %12s %7s %9s %9s %9s %9s %9s\n", "file", "bytes", "coded", "bpb", "enc MB/s", "dec MB/s",
                "prunings", "enc cpu", "dec cpu");
    // Arguments are handled in order, so an option affects only the files named after it: "-o4 a
    // -o8 b" codes a at order 4 and b at order 8.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-m", 2) == 0) { megabytes = static_cast<unsigned>(std::atoi(argv[i] + 2)); continue; }
        if (std::strncmp(argv[i], "-o", 2) == 0) { order = std::atoi(argv[i] + 2); continue; }
        if (std::strncmp(argv[i], "-r", 2) == 0) { repeat = std::atoi(argv[i] + 2); continue; }
        const std::vector<uint8_t> data = readWhole(argv[i], repeat);
        testContext().modelOrder = order;
        if (!testEngine().holdArena(megabytes)) {
            std::fprintf(stderr, "no arena of %u MB\n", megabytes);
            return 1;
        }
        StreamBuffer* in = new StreamBuffer(0, 128, nullptr);
        in->reset(static_cast<int32_t>(data.size()));
        if (!data.empty())
            std::memcpy(in->begin(), data.data(), data.size());
        FILE* archive = std::tmpfile();
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadSeconds();
        encodeStreamToFile(archive, in);
        // Taken before the linked streams are coded, so prunings during those are not in the
        // printed count.
        const uint32_t prunings = testEngine().pruneCount();
        // Streams linked behind the first go into the same archive, so their bytes and time count
        // towards the encoding figures.
        StreamBuffer* rest = in->next;
        while (rest != nullptr) {  // a match-length stream inserted by the pre-pass
            encodeStreamToFile(archive, rest);
            rest = rest->next;
        }
        // Flushing inside the timed span charges the encoder for output still held in the stdio
        // buffer.
        std::fflush(archive);
        const double encodeSeconds = secondsSince(t0);
        const double encodeCpu = threadSeconds() - c0;
        // The archive began empty, so the position after the last write is the coded size; it must
        // be read before the rewind.
        const long coded = std::ftell(archive);
        delete in;
        std::rewind(archive);
        StreamBuffer* out = new StreamBuffer(0, 128, nullptr);
        t0 = std::chrono::steady_clock::now();
        c0 = threadSeconds();
        decodeStream(testContext(), out, archive);
        const double decodeSeconds = secondsSince(t0);
        const double decodeCpu = threadSeconds() - c0;
        // Sizes are compared first, so memcmp runs only when both sides hold the same number of
        // bytes.
        const bool same = static_cast<size_t>(out->capacity) == data.size() &&
                          (data.empty() || std::memcmp(out->begin(), data.data(), data.size()) == 0);
        delete out;
        std::fclose(archive);
        // Decimal megabytes. The bpb column is coded bits per input byte: 1,000,000 bytes coded to
        // 250,000 print 2.000, and an empty input prints 0 to avoid dividing by zero.
        const double mb = static_cast<double>(data.size()) / 1e6;
        std::printf("\n%-28s %12zu %12ld %7.3f %9.2f %9.2f %9u %9.2f %9.2f%s\n", argv[i], data.size(), coded,
                    data.empty() ? 0.0 : 8.0 * static_cast<double>(coded) / static_cast<double>(data.size()),
                    mb / encodeSeconds, mb / decodeSeconds, prunings, mb / encodeCpu, mb / decodeCpu,
                    same ? "" : "  MISMATCH");
    }
    testEngine().releaseArena();
    return 0;
}
