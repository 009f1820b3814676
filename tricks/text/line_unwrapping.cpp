// Line unwrapping and rewrapping, with the width learned from the text on both sides.
#include "tricks/text/line_unwrapping.h"

#include <cstdint>
#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/text/text_analysis.h"
#include "tricks/text/text_trick.h"

namespace {

// Escaped-count pair of the record values: each 255 adds 191, the final byte 64..254 adds byte - 64.
constexpr int kValueBase = 64;
constexpr int kValueEscape = 255;

// Record codes, and the budget slot of each space kind.
constexpr int kRunStart = 0;         // byte before not blank, byte after blank
constexpr int kSingle = 1;           // neither neighbour blank
constexpr int kRunContinuation = 2;  // byte before blank

inline bool isBlank(uint8_t c) { return charClass[c] == kClassBlank; }

inline int spaceKind(const uint8_t* s, int32_t i) {
    if (isBlank(s[i - 1]))
        return kRunContinuation;
    return isBlank(s[i + 1]) ? kRunStart : kSingle;
}

// After every break, with col = bytes of the line before its break + 1.
void adaptWidth(LineState& state, int32_t col) {
    if (col <= 27)
        return;
    if (col < state.lineWidth) {
        state.widthBias -= 1;
        if (state.widthBias < -13) {
            state.lineWidth -= 1;
            state.widthBias >>= 1;
        }
    } else if (col > state.lineWidth) {
        if (state.widthBias > 0)
            state.lineWidth += 1;
        else
            state.widthBias = 1;
    } else {
        state.widthBias -= state.widthBias >> 1;
    }
}

// Copies the blank lines (only spaces, then CR or LF) that follow the break
// whose last consumed byte is at q, zeroing each copied CR or LF so that the
// next line sees a non-blank byte before it. Returns the last consumed position.
int32_t copyBlankLines(uint8_t* s, int32_t length, int32_t q, StreamBuffer* out) {
    for (;;) {
        const int32_t start = q + 1;
        int32_t end = start;
        while (end < length && s[end] == ' ')
            ++end;
        if (end >= length || (s[end] != 13 && s[end] != 10))
            return q;
        for (int32_t i = start; i < end; ++i)
            out->putByte(' ');
        out->putByte(s[end]);
        s[end] = 0;
        q = end;
    }
}

[[noreturn]] void damagedLineStream() { fatalError<ErrorText::damagedLineStream>(); }

}  // namespace

StreamBuffer* unwrapLines(LineState& state, StreamBuffer* text) {
    if (state.crlf > 1 || state.crlf < 0)
        return text;
    initTextTables();
    text->setBorders(0, 0x20);  // past the end reads as blank, before the start as not blank
    const int32_t length = text->capacity;
    uint8_t* t = text->begin();
    StreamBuffer* out = new StreamBuffer(textBufferHint(length), 128, nullptr);
    StreamBuffer* side = new StreamBuffer(textBufferHint(length), 3, nullptr);
    side->variant = 127;
    const int32_t crlf = state.crlf;
    const uint8_t eol = static_cast<uint8_t>(state.eolByte);
    int32_t col = 1;
    int32_t kinds[3] = {0, 0, 0};
    int32_t p = 0;
    while (p < length) {
        const uint8_t c = t[p];
        if (c != eol || t[p + crlf] != 10) {
            out->putByte(c);
            if (c == ' ')
                kinds[spaceKind(t, p)] += 1;
            ++p;
            ++col;
            continue;
        }
        // A break: t[p .. p + crlf] is its terminator, the next line starts at `next`.
        const int32_t next = p + crlf + 1;
        int32_t k = 0;  // the next line's first word; the space border ends it at the end
        while (!isBlank(t[next + k]))
            ++k;
        const int64_t j = int64_t{col} + 1 + k;
        const bool before = isBlank(t[p - 1]);
        const bool after = isBlank(t[next]);
        int code, value;
        if (!before && after) {
            code = kRunStart;
            value = kinds[kRunStart] + 1;
        } else if (col <= state.lineWidth && j > state.lineWidth) {
            code = kRunStart;  // where the width rule puts it
            value = 0;
        } else if (before) {
            code = kRunContinuation;
            value = kinds[kRunContinuation];
        } else {
            code = kSingle;
            value = kinds[kSingle];
        }
        side->putByte(code);
        side->putEscapedCount(value, kValueBase, kValueEscape);
        adaptWidth(state, col);
        t[p + crlf] = 0;
        out->putByte(' ');
        const int32_t q = copyBlankLines(t, length, p + crlf, out);
        col = 1;
        kinds[0] = kinds[1] = kinds[2] = 0;
        p = q + 1;
    }
    out = takePlaceOf(out, text);
    side->trimAndRewind();
    side->next = out->next;
    out->next = side;
    return out;
}

StreamBuffer* rewrapLinesWith(LineState& state, StreamBuffer* unwrapped, StreamBuffer* side) {
    initTextTables();
    const int32_t length = unwrapped->capacity;
    unwrapped->setBorders(0, 0x20);
    uint8_t* u = unwrapped->begin();
    std::unique_ptr<StreamBuffer> ownedSide(side);
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(textBufferHint(2 * int64_t{length}), 128, nullptr));
    out->ceiling = unwrapped->ceiling;
    int32_t q = 0;
    for (;;) {
        const int code = side->getByte();
        if (code < 0) {
            for (; q < length; ++q)
                out->putByte(u[q]);
            break;
        }
        const int32_t value = side->getEscapedCount(kValueBase, kValueEscape);
        if (code > 2 || value < 0)
            damagedLineStream();
        int32_t i;
        if (code == kRunStart && value == 0) {
            // Width rule: the last space at or before column lineWidth. With the
            // encoder's data that space lies inside the text and at or after q.
            int64_t r = int64_t{q} + state.lineWidth - 1;
            if (r >= length)
                damagedLineStream();
            while (r >= q && u[r] != ' ')
                --r;
            if (r < q)
                damagedLineStream();
            i = static_cast<int32_t>(r - q);
            for (; q < r; ++q)
                out->putByte(u[q]);
        } else {
            int32_t budget[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
            budget[code] = value;
            budget[kRunStart] -= 1;
            i = 0;
            for (;; ++q, ++i) {
                if (q >= length)
                    damagedLineStream();
                if (u[q] == ' ') {
                    int32_t& slot = budget[spaceKind(u, q)];
                    if (slot == 0)
                        break;
                    slot -= 1;
                }
                out->putByte(u[q]);
            }
        }
        if (state.crlf != 0)
            out->putByte(13);
        out->putByte(10);
        u[q] = 0;  // the break space; the next line sees a non-blank byte before it
        adaptWidth(state, i + 1);
        q = copyBlankLines(u, length, q, out.get()) + 1;
    }
    return takePlaceOf(out.release(), unwrapped);
}

StreamBuffer* rewrapLines(CodingContext& context, LineState& state, StreamBuffer* unwrapped, FILE* archive) {
    if (state.crlf > 1 || state.crlf < 0)
        return unwrapped;  // only a damaged header holds such a value: no side stream was written
    std::unique_ptr<StreamBuffer> side(new StreamBuffer(textBufferHint(unwrapped->capacity), 3, nullptr));
    // Per line break (at least one byte of text) a code byte and a count of
    // at most the line's spaces plus one, one byte per 191 of it plus one:
    // at most 3 L.
    if (context.decodeLength >= 0)
        setCeiling(side.get(), 3 * context.decodeLength + 16);
    decodeStream(context, side.get(), archive);
    return rewrapLinesWith(state, unwrapped, side.release());
}
