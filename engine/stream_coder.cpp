// Stream coder: method byte, modelled body or stored form, the match pre-pass hook and the progress marks.
#include "engine/stream_coder.h"

#include <unistd.h>

#include <cstdint>

#include "app/fatal_error.h"
#include "app/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/match_prepass.h"
#include "engine/model_memory.h"
#include "engine/range_coder.h"
#include "engine/symbol_coder.h"

namespace {

constexpr int kStoredMethod = 255;
constexpr int kNoPrepassVariant = 127;
constexpr int kPrepassFlag = 0x80;

bool g_tablesBuilt = false;

// '.' per round and '|' at the end; ',' and '\' once the model has pruned itself.
void printRoundMark() { std::putc(g_model.exhausted ? ',' : '.', stdout); }
void printEndMark() { std::putc(g_model.exhausted ? '\\' : '|', stdout); }

void requireArena() {
    if (modelMemoryBase() == nullptr)
        fatalError("out of memory");
}

void writeStoredForm(FILE* archive, const StreamBuffer* buffer) {
    const uint32_t n = static_cast<uint32_t>(buffer->capacity);
    std::putc(kStoredMethod, archive);
    for (int shift = 0; shift < 32; shift += 8)
        std::putc(static_cast<int>((n >> shift) & 0xFF), archive);
    std::fwrite(buffer->begin(), 1, n, archive);
}

// Cuts the archive back to `length` bytes; the writes that follow land at the new end.
void truncateArchive(FILE* archive, off_t length) {
    std::fflush(archive);
    if (ftruncate(fileno(archive), length) != 0)
        fatalError("read/write for file %s", "archive");
    fseeko(archive, length, SEEK_SET);
}

void readStoredForm(StreamBuffer* buffer, FILE* archive) {
    uint32_t n = 0;
    for (int shift = 0; shift < 32; shift += 8)
        n |= static_cast<uint32_t>(getc_unlocked(archive) & 0xFF) << shift;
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
    if (g_tablesBuilt)
        return;
    initUnitClasses();
    initSymbolCoderTables();
    g_tablesBuilt = true;
}

void encodeStream(FILE* archive, StreamBuffer* buffer) {
    initEngineTables();
    requireArena();
    // Appending: the stream starts at the end (a file opened for appending may
    // not report that position before its first write).
    fseeko(archive, 0, SEEK_END);
    const off_t start = ftello(archive);
    int method = buffer->variant;
    startModel(buffer);
    if (method != kNoPrepassVariant) {
        uint8_t* gap = unitAt(g_units.gapStart);
        method |= matchPrepass(buffer, g_model.streamOrder, gap,
                               static_cast<uint64_t>(g_units.gapEnd - g_units.gapStart) * kUnitBytes);
        // The pre-pass used the gap as scratch: its first byte must not read as a free block.
        if (g_units.gapStart < g_units.gapEnd)
            *unitAt(g_units.gapStart) = 0;
    }
    std::putc(method & 0xFF, archive);
    startEncoding(g_rangeCoder, archive);
    for (;;) {
        encodeSymbols(buffer);
        if (g_coder.symbolCountdown != 0)
            break;
        restartSymbolRound();
        printRoundMark();
    }
    flushEncoder(g_rangeCoder);
    const off_t end = ftello(archive);
    const int64_t n = buffer->capacity;
    if (end - start > n + 5 && method < kPrepassFlag) {
        truncateArchive(archive, start);
        writeStoredForm(archive, buffer);
    }
    printEndMark();
}

void decodeStream(StreamBuffer* buffer, FILE* archive) {
    initEngineTables();
    const int method = getc_unlocked(archive);
    g_model.buffer = buffer;
    if (method == kStoredMethod) {
        readStoredForm(buffer, archive);
    } else {
        requireArena();
        startModel(buffer);
        startDecoding(g_rangeCoder, archive);
        for (;;) {
            decodeSymbols(buffer);
            if (g_coder.symbolCountdown != 0)
                break;
            restartSymbolRound();
            printRoundMark();
        }
    }
    printEndMark();
    buffer->trimAndRewind();
    if (method != kStoredMethod && method != EOF && (method & kPrepassFlag) != 0)
        matchRestore(buffer, archive, g_model.streamOrder, modelMemoryBase(), modelMemoryBytes());
}

void encodeStreamList(FILE* archive, StreamBuffer* list) {
    while (list != nullptr) {
        encodeStream(archive, list);
        StreamBuffer* following = list->next;
        list->next = nullptr;
        delete list;
        list = following;
    }
}
