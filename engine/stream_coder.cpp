// Stream coder: method byte, modelled body or stored form, the match pre-pass hook and the progress marks.
#include "engine/stream_coder.h"

#include <cstdint>
#include <mutex>

#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/coding_context.h"
#include "engine/context_model.h"
#include "engine/decode_ceiling.h"
#include "engine/match_prepass.h"
#include "engine/model_memory.h"
#include "engine/range_coder.h"
#include "engine/symbol_coder.h"

namespace {

constexpr int kStoredMethod = 255;
constexpr int kNoPrepassVariant = 127;
constexpr int kPrepassFlag = 0x80;
// After a stream this long its model's pages are given back (the model is at
// least several times larger; touching the pages again costs far less than coding).
constexpr int32_t kReleaseAfterBytes = 4 << 20;

std::once_flag g_tablesBuilt;

// '.' per round and '|' at the end; ',' and '\' once the model has pruned itself.
void printRoundMark(CodingContext& context) { putMark(context, g_model.exhausted ? ',' : '.'); }
void printEndMark(CodingContext& context) { putMark(context, g_model.exhausted ? '\\' : '|'); }

// Symbols per call of the coding loop while live progress is shown. The
// loop's countdown only counts symbols (exclusions are cleared after every
// step), so a round can be coded in chunks by handing the loop a shorter
// countdown each time: the coded bytes are the same, and the loop itself is
// untouched. Without a progress hook a round is one call.
constexpr uint32_t kProgressChunk = 1u << 18;

// Runs the coding loop `step` over a stream: rounds of kSymbolsPerRound
// symbols with a round mark after each, in chunks while progress is shown.
// `total` is the stream's length in symbols (0 when not known).
template <typename Step>
void codeInRounds(CodingContext& context, uint64_t total, Step step) {
    uint64_t done = 0;
    uint32_t roundLeft = kSymbolsPerRound;
    if (context.progress != nullptr)
        context.progress(context, 0, total);
    for (;;) {
        const uint32_t piece = context.progress != nullptr && roundLeft > kProgressChunk ? kProgressChunk : roundLeft;
        g_coder.symbolCountdown = piece;
        step();
        const uint32_t left = g_coder.symbolCountdown;
        done += piece - left;
        if (left != 0)
            return;  // the end of the stream
        roundLeft -= piece;
        if (roundLeft == 0) {
            restartSymbolRound();
            roundLeft = kSymbolsPerRound;
            printRoundMark(context);
            checkCancelled(context);
        }
        if (context.progress != nullptr)
            context.progress(context, done, total);
    }
}

void requireArena(const CodingContext& context) {
    if (!allocateModelMemory(context.megabytes))
        fatalError<ErrorText::outOfMemory>();
}

void writeStoredForm(std::vector<uint8_t>& out, const StreamBuffer* buffer) {
    const uint32_t n = static_cast<uint32_t>(buffer->capacity);
    out.push_back(kStoredMethod);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>((n >> shift) & 0xFF));
    out.insert(out.end(), buffer->begin(), buffer->begin() + n);
}

[[noreturn]] void reportPastCeiling() { fatalError<ErrorText::pastCeiling>(); }

void readStoredForm(StreamBuffer* buffer, FILE* archive) {
    uint32_t n = 0;
    for (int shift = 0; shift < 32; shift += 8)
        n |= static_cast<uint32_t>(getc_unlocked(archive) & 0xFF) << shift;
    if (n > static_cast<uint32_t>(buffer->ceiling))
        reportPastCeiling();
    // A length beyond what the archive holds appends what can be read.
    for (uint32_t i = 0; i < n; ++i) {
        const int c = getc_unlocked(archive);
        if (c == EOF)
            break;
        buffer->putByte(c);
    }
}

}  // namespace

void initEngineTables() {
    std::call_once(g_tablesBuilt, [] {
        initUnitClasses();
        initSymbolCoderTables();
    });
}

void putMark(CodingContext& context, char mark) {
    if (context.line != nullptr)
        context.line->put(mark);
}

void checkCancelled(const CodingContext& context) {
    if (context.cancelled != nullptr && context.cancelled->load(std::memory_order_relaxed))
        fatalError<ErrorText::cancelled>();
}

uint64_t streamMemoryBound(uint64_t length, uint32_t megabytes, int32_t order) {
    const uint64_t arena = static_cast<uint64_t>(megabytes) << 20;
    const uint64_t perByte = order <= 16 ? 32 : order <= 32 ? 48 : order <= 64 ? 72 : 96;
    const uint64_t bound = perByte * length + (8u << 20);
    return bound < arena ? bound : arena;
}

void encodeStream(CodingContext& context, std::vector<uint8_t>& out, StreamBuffer* buffer) {
    initEngineTables();
    requireArena(context);
    checkCancelled(context);
    const size_t start = out.size();
    out.reserve(start + static_cast<size_t>(buffer->capacity) + (static_cast<size_t>(buffer->capacity) >> 4) + 64);
    int method = buffer->variant;
    startModel(buffer, context.modelOrder);
    if (method != kNoPrepassVariant) {
        uint8_t* gap = unitAt(g_units.gapStart);
        method |= matchPrepass(buffer, g_model.streamOrder, gap,
                               static_cast<uint64_t>(g_units.gapEnd - g_units.gapStart) * kUnitBytes);
        // The pre-pass used the gap as scratch: its first byte must not read as a free block.
        if (g_units.gapStart < g_units.gapEnd)
            *unitAt(g_units.gapStart) = 0;
    }
    out.push_back(static_cast<uint8_t>(method & 0xFF));
    startEncoding(g_rangeCoder, &out);
    // The end of the stream is a symbol too.
    codeInRounds(context, static_cast<uint64_t>(buffer->capacity) + 1, [&] { encodeSymbols(buffer); });
    flushEncoder(g_rangeCoder);
    g_rangeCoder.out = nullptr;
    const int64_t n = buffer->capacity;
    if (static_cast<int64_t>(out.size() - start) > n + 5 && method < kPrepassFlag) {
        out.resize(start);
        writeStoredForm(out, buffer);
    }
    printEndMark(context);
    if (n > kReleaseAfterBytes)
        releaseModelPages();
}

void decodeStream(CodingContext& context, StreamBuffer* buffer, FILE* archive) {
    initEngineTables();
    checkCancelled(context);
    // The ceiling: the buffer's own, or the generic one of the entry. An empty
    // buffer larger than its ceiling is made smaller first, so that its first
    // growth comes at the ceiling (growth never passes it).
    if (buffer->ceiling == kNoCeiling)
        setCeiling(buffer, genericCeiling(context));
    if (buffer->ceiling != kNoCeiling && buffer->room == buffer->capacity && buffer->capacity > buffer->ceiling)
        buffer->reset(buffer->ceiling > 8 ? buffer->ceiling : 8);
    const int method = getc_unlocked(archive);
    g_model.buffer = buffer;
    if (method == kStoredMethod) {
        readStoredForm(buffer, archive);
    } else {
        requireArena(context);
        startModel(buffer, context.modelOrder);
        startDecoding(g_rangeCoder, archive);
        codeInRounds(context, 0, [&] { decodeSymbols(buffer); });
    }
    printEndMark(context);
    if (buffer->capacity - buffer->room > buffer->ceiling)
        reportPastCeiling();  // a buffer that started larger than its ceiling
    buffer->trimAndRewind();
    if (method != kStoredMethod && method != EOF && (method & kPrepassFlag) != 0)
        matchRestore(context, buffer, archive, g_model.streamOrder, modelMemoryBase(), modelMemoryBytes());
    if (method != kStoredMethod && buffer->capacity > kReleaseAfterBytes)
        releaseModelPages();
}

void encodeStreamAndLengths(CodingContext& context, StreamBuffer* buffer, std::vector<uint8_t>& out) {
    buffer->next = nullptr;
    while (buffer != nullptr) {
        encodeStream(context, out, buffer);
        StreamBuffer* lengths = buffer->next;
        buffer->next = nullptr;
        delete buffer;
        buffer = lengths;
    }
}
