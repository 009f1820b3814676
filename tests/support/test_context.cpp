// The tests' coding context and a file-writing stream coder for them.
#include "tests/support/test_context.h"

#include <vector>

#include "base/console_line.h"
#include "base/stream_buffer.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"

// Holds the one engine and the one coding context that the tests share, both created on first use.
// Each testContext() call returns the same object, so a header or model order set by one test
// stays until it is changed, while the memory size follows the engine's arena.
Engine& testEngine() {
    static Engine engine;
    return engine;
}

AllocatorState& testUnits() { return testEngine().units(); }
ModelState& testModel() { return testEngine().model(); }

namespace {

// Progress marks straight to standard output, as on a one-file run; no live progress.
class ConsoleMarks : public StreamProgress {
public:
    void putMark(char mark) override { line_.put(mark); }
    bool showsAdvance() const override { return false; }
    void advance(uint64_t, uint64_t) override {}

private:
    ConsoleLine line_;
};

}  // namespace

CodingContext& testContext() {
    static ConsoleLine line;
    static ConsoleMarks marks;
    static CodingContext context = [] {
        CodingContext fresh;
        fresh.line = &line;
        fresh.progress = &marks;
        fresh.engine = &testEngine();
        return fresh;
    }();
    // Without an arena the earlier size stays; otherwise bytes become megabytes, so 50331648 >> 20
    // gives 48.
    if (testEngine().arenaBytes() != 0)
        context.megabytes = static_cast<uint32_t>(testEngine().arenaBytes() >> 20);
    return context;
}

void encodeStreamToFile(FILE* archive, StreamBuffer* buffer) {
    std::vector<uint8_t> bytes;
    encodeStream(testEngine(), testContext(), bytes, buffer);
    // Successive calls append, wherever the caller last read in the file.
    std::fseek(archive, 0, SEEK_END);
    std::fwrite(bytes.data(), 1, bytes.size(), archive);
    std::fflush(archive);
}
