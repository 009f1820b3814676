// Stream coder: method byte, modelled body or stored form, the match pre-pass hook and the progress marks.
#include "engine/stream_coder.h"

#include <cstdint>
#include <mutex>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/decode_ceiling.h"
#include "engine/engine.h"
#include "engine/match_prepass.h"
#include "engine/range_coder.h"
#include "engine/stream_settings.h"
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
void putMark(const StreamSettings& settings, char mark) {
    if (settings.progress != nullptr)
        settings.progress->putMark(mark);
}
void printRoundMark(Engine& e, const StreamSettings& settings) { putMark(settings, e.exhausted() ? ',' : '.'); }
void printEndMark(Engine& e, const StreamSettings& settings) { putMark(settings, e.exhausted() ? '\\' : '|'); }

// A decoded stream's length is not known: the length its trick restores
// (the entry header's, or a nested part's) stands for it on the live figure.
uint64_t estimatedLength(const StreamSettings& settings) {
    return settings.decodeLength > 0 ? static_cast<uint64_t>(settings.decodeLength) : 0;
}

// Live progress: advance() calls while a stream is coded.
bool showsAdvance(const StreamSettings& settings) {
    return settings.progress != nullptr && settings.progress->showsAdvance();
}

// Symbols per call of the coding loop while live progress is shown. The
// loop's countdown only counts symbols (exclusions are cleared after every
// step), so a round can be coded in chunks by handing the loop a shorter
// countdown each time: the coded bytes are the same, and the loop itself is
// untouched. Without a progress hook a round is one call.
constexpr uint32_t kProgressChunk = 1u << 18;

uint32_t pieceLength(const StreamSettings& settings) {
    return showsAdvance(settings) ? kProgressChunk : kSymbolsPerRound;
}

// One call of the coding loop `step` for up to `symbols` symbols of the round
// (`roundLeft` left in it), then the round's end (a round mark and the check
// for cancellation) and the progress hook. `done` counts the symbols coded;
// true when the loop met the end of the stream. `total` is the stream's
// length in symbols (0 when not known).
template <typename Step>
bool codePiece(Engine& e, const StreamSettings& settings, uint32_t symbols, uint32_t& roundLeft, uint64_t& done,
               uint64_t total, Step step) {
    SymbolCoderState& k = e.coder();
    const uint32_t piece = symbols == 0 ? 1 : symbols < roundLeft ? symbols : roundLeft;
    k.symbolCountdown = piece;
    step();
    const uint32_t left = k.symbolCountdown;
    done += piece - left;
    if (left != 0)
        return true;  // the end of the stream
    roundLeft -= piece;
    if (roundLeft == 0) {
        restartSymbolRound(k);
        roundLeft = kSymbolsPerRound;
        printRoundMark(e, settings);
        checkCancelled(settings);
    }
    if (showsAdvance(settings))
        settings.progress->advance(done, total);
    return false;
}

void requireArena(Engine& e, const StreamSettings& settings) {
    if (!e.holdArena(settings.megabytes))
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

void checkCancelled(const StreamSettings& settings) {
    if (settings.cancelled != nullptr && settings.cancelled->load(std::memory_order_relaxed))
        fatalError<ErrorText::cancelled>();
}

StreamEncoding::StreamEncoding(Engine& e, const StreamSettings& settings, std::vector<uint8_t>& out,
                               StreamBuffer* buffer)
    : e_(e), settings_(settings), out_(out), buffer_(buffer), start_(out.size()), method_(buffer->variant),
      total_(static_cast<uint64_t>(buffer->capacity) + 1),  // the end of the stream is a symbol too
      roundLeft_(kSymbolsPerRound) {
    initEngineTables();
    requireArena(e, settings);
    checkCancelled(settings);
    out.reserve(start_ + static_cast<size_t>(buffer->capacity) + (static_cast<size_t>(buffer->capacity) >> 4) + 64);
    startModel(e, buffer, settings.modelOrder);
    if (method_ != kNoPrepassVariant) {
        AllocatorState& u = e.units();
        uint8_t* gap = unitAt(u, u.gapStart);
        method_ |= matchPrepass(e, buffer, e.model().streamOrder, gap,
                                static_cast<uint64_t>(u.gapEnd - u.gapStart) * kUnitBytes);
        // The pre-pass used the gap as scratch: its first byte must not read as a free block.
        if (u.gapStart < u.gapEnd)
            *unitAt(u, u.gapStart) = 0;
    }
    out.push_back(static_cast<uint8_t>(method_ & 0xFF));
    startEncoding(e.rangeCoder(), &out);
    if (showsAdvance(settings))
        settings.progress->advance(0, total_);
}

bool StreamEncoding::codeSome(uint32_t symbols) {
    return codePiece(e_, settings_, symbols, roundLeft_, done_, total_, [this] { encodeSymbols(e_, buffer_); });
}

void StreamEncoding::finish() {
    flushEncoder(e_.rangeCoder());
    e_.rangeCoder().out = nullptr;
    const int64_t n = buffer_->capacity;
    if (static_cast<int64_t>(out_.size() - start_) > n + 5 && method_ < kPrepassFlag) {
        out_.resize(start_);
        writeStoredForm(out_, buffer_);
    }
    printEndMark(e_, settings_);
    if (n > kReleaseAfterBytes)
        e_.releaseArenaPages();
}

StreamDecoding::StreamDecoding(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive)
    : e_(e), settings_(settings), buffer_(buffer), archive_(archive), roundLeft_(kSymbolsPerRound) {
    initEngineTables();
    checkCancelled(settings);
    // The ceiling: the buffer's own, or the generic one of the entry. An empty
    // buffer larger than its ceiling is made smaller first, so that its first
    // growth comes at the ceiling (growth never passes it).
    if (buffer->ceiling == kNoCeiling)
        setCeiling(buffer, genericCeiling(settings));
    if (buffer->ceiling != kNoCeiling && buffer->room == buffer->capacity && buffer->capacity > buffer->ceiling)
        buffer->reset(buffer->ceiling > 8 ? buffer->ceiling : 8);
    method_ = getc_unlocked(archive);
    e.model().buffer = buffer;
    if (method_ == kStoredMethod) {
        readStoredForm(buffer, archive);
        ended_ = true;
        return;
    }
    requireArena(e, settings);
    startModel(e, buffer, settings.modelOrder);
    startDecoding(e.rangeCoder(), archive);
    if (showsAdvance(settings))
        settings.progress->advance(0, estimatedLength(settings));
}

bool StreamDecoding::codeSome(uint32_t symbols) {
    if (!ended_)
        ended_ = codePiece(e_, settings_, symbols, roundLeft_, done_, estimatedLength(settings_),
                           [this] { decodeSymbols(e_, buffer_); });
    return ended_;
}

void StreamDecoding::finish() {
    printEndMark(e_, settings_);
    if (buffer_->capacity - buffer_->room > buffer_->ceiling)
        reportPastCeiling();  // a buffer that started larger than its ceiling
    buffer_->trimAndRewind();
    if (method_ != kStoredMethod && method_ != EOF && (method_ & kPrepassFlag) != 0)
        matchRestore(e_, settings_, buffer_, archive_, e_.model().streamOrder, e_.arenaBase(), e_.arenaBytes());
    if (method_ != kStoredMethod && buffer_->capacity > kReleaseAfterBytes)
        e_.releaseArenaPages();
}

void encodeStream(Engine& e, const StreamSettings& settings, std::vector<uint8_t>& out, StreamBuffer* buffer) {
    StreamEncoding coding(e, settings, out, buffer);
    const uint32_t piece = pieceLength(settings);
    while (!coding.codeSome(piece)) {
    }
    coding.finish();
}

void decodeStream(Engine& e, const StreamSettings& settings, StreamBuffer* buffer, FILE* archive) {
    StreamDecoding coding(e, settings, buffer, archive);
    const uint32_t piece = pieceLength(settings);
    while (!coding.codeSome(piece)) {
    }
    coding.finish();
}

void encodeStreamAndLengths(Engine& e, const StreamSettings& settings, StreamBuffer* buffer,
                            std::vector<uint8_t>& out) {
    buffer->next = nullptr;
    while (buffer != nullptr) {
        encodeStream(e, settings, out, buffer);
        StreamBuffer* lengths = buffer->next;
        buffer->next = nullptr;
        delete buffer;
        buffer = lengths;
    }
}
