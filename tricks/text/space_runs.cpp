// Space-run coding and its inverse.
#include "tricks/text/space_runs.h"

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

// Escaped-count pair of the side stream: each 255 adds 192, the final byte 63..254 adds byte - 63.
constexpr int kRunBase = 63;
constexpr int kRunEscape = 255;

// A run is collapsed unless it follows closing punctuation or a blank (or
// precedes a blank); judged on the neighbours of the whole run.
inline bool isCollapsible(uint8_t before, uint8_t after) {
    const uint8_t cls = charClass[before];
    return cls != kClassClosing && cls != kClassBlank && charClass[after] != kClassBlank;
}

inline void putSpaces(StreamBuffer* out, int64_t n) {
    for (; n > 0; --n)
        out->putByte(' ');
}

}  // namespace

StreamBuffer* packSpaceRuns(StreamBuffer* text) {
    initTextTables();
    const int32_t length = text->capacity;
    text->setBorders(0, 0);
    const uint8_t* t = text->begin();
    StreamBuffer* out = new StreamBuffer(textBufferHint(length), 128, nullptr);
    StreamBuffer* side = new StreamBuffer(textBufferHint(length / 4), 16, nullptr);
    side->variant = 127;
    int32_t p = 0;
    while (p < length) {
        if (t[p] != ' ') {
            out->putByte(t[p++]);
            continue;
        }
        int32_t n = 1;
        while (t[p + n] == ' ')  // the zero border ends every run
            ++n;
        if (isCollapsible(t[p - 1], t[p + n])) {
            side->putEscapedCount(n - 1, kRunBase, kRunEscape);
            out->putByte(' ');
        } else {
            putSpaces(out, n);
        }
        p += n;
    }
    out = takePlaceOf(out, text);
    side->trimAndRewind();
    side->next = out->next;
    out->next = side;
    return out;
}

StreamBuffer* unpackSpaceRunsWith(StreamBuffer* packed, StreamBuffer* side) {
    initTextTables();
    const int32_t length = packed->capacity;
    packed->setBorders(0, 0);
    const uint8_t* u = packed->begin();
    std::unique_ptr<StreamBuffer> ownedSide(side);
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(textBufferHint(2 * int64_t{length}), 128, nullptr));
    out->ceiling = packed->ceiling;
    int32_t p = 0;
    while (p < length) {
        if (u[p] != ' ') {
            out->putByte(u[p++]);
            continue;
        }
        int32_t n = 1;
        while (u[p + n] == ' ')
            ++n;
        int64_t spaces = n;
        if (isCollapsible(u[p - 1], u[p + n])) {
            const int32_t extra = side->getEscapedCount(kRunBase, kRunEscape);
            if (extra < 0)
                fatalError<ErrorText::damagedSpaceRuns>();
            spaces += extra;
        }
        putSpaces(out.get(), spaces);
        p += n;
    }
    if (side->room > 0)
        fatalError<ErrorText::damagedSpaceRuns>();
    return takePlaceOf(out.release(), packed);
}

StreamBuffer* unpackSpaceRuns(CodingContext& context, StreamBuffer* packed, FILE* archive) {
    const int32_t length = packed->capacity;
    std::unique_ptr<StreamBuffer> side(new StreamBuffer(textBufferHint(2 * int64_t{length} / 4), 16, nullptr));
    // A run of n collapsed spaces leaves (n - 1) / 192 + 1 <= n side bytes:
    // at most one per byte of text.
    if (context.decodeLength >= 0)
        setCeiling(side.get(), context.decodeLength);
    decodeStream(context, side.get(), archive);
    return unpackSpaceRunsWith(packed, side.release());
}
