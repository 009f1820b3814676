// The tests' coding context and a file-writing stream coder for them.
#include "tests/support/test_context.h"

#include <vector>

#include "base/console_line.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"

Engine& testEngine() {
    static Engine engine;
    return engine;
}

AllocatorState& testUnits() { return testEngine().units(); }
ModelState& testModel() { return testEngine().model(); }

CodingContext& testContext() {
    // Progress marks go straight to standard output, as on a one-file run.
    static ConsoleLine line;
    static CodingContext context = [] {
        CodingContext fresh;
        fresh.line = &line;
        fresh.engine = &testEngine();
        return fresh;
    }();
    if (testEngine().arenaBytes() != 0)
        context.megabytes = static_cast<uint32_t>(testEngine().arenaBytes() >> 20);
    return context;
}

void encodeStreamToFile(FILE* archive, StreamBuffer* buffer) {
    std::vector<uint8_t> bytes;
    encodeStream(testEngine(), testContext(), bytes, buffer);
    std::fseek(archive, 0, SEEK_END);
    std::fwrite(bytes.data(), 1, bytes.size(), archive);
    std::fflush(archive);
}
