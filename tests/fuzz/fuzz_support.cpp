// Shared pieces of the fuzz targets.
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>

#include "base/fatal_error.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tricks/text/text_trick.h"

// Gives the fuzz targets their common setup: tables built once through a function-local static,
// the input wrapped as a read-only FILE, a context filled from three values, and a diagnostic on
// request.
void prepareFuzzing() {
    static const bool ready = [] {
        initEngineTables();
        initTextTables();
        return true;
    }();
    (void)ready;
}

FILE* openMemoryArchive(const uint8_t* data, size_t size) {
    // fmemopen refuses an empty buffer; an empty archive reads like an empty file.
    if (size == 0)
        return std::fopen("/dev/null", "rb");
    // The cast only satisfies fmemopen's non-const parameter; mode "rb" allows no writes.
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

CodingContext fuzzContext(int32_t order, uint32_t megabytes, int64_t decodeLength) {
    // One engine for the whole run: each input is decoded to its end (or its error) before the next.
    static Engine engine;
    CodingContext context;
    context.engine = &engine;
    context.modelOrder = order;
    context.megabytes = megabytes;
    context.decodeLength = decodeLength;
    return context;
}

void noteFatalError(const FatalError& error) {
    // Looked up on the first call and kept for the whole run.
    static const bool verbose = std::getenv("NIMBOLT_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "fatal error: %s\n", error.what());
}
