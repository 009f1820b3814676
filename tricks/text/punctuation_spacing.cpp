// Punctuation spacing and its inverse.
#include "tricks/text/punctuation_spacing.h"

#include <cstdint>
#include <memory>

#include "base/stream_buffer.h"
#include "tricks/text/text_analysis.h"
#include "tricks/text/text_trick.h"

namespace {

// A run must open with one of these two classes; blanks can only continue it.
inline bool isPunctuation(uint8_t c) {
    const uint8_t cls = charClass[c];
    return cls == kClassClosing || cls == kClassPause;
}

// Closing, pause or blank: what a spaced punctuation run is made of.
inline bool isRunByte(uint8_t c) { return charClass[c] >= kClassClosing; }

// Copies s[p] and every following run byte; returns the position after them.
inline int32_t copyPunctuationRun(const uint8_t* s, int32_t p, int32_t length, StreamBuffer* out) {
    // The first byte is copied untested because both callers have already classified it.
    do
        out->putByte(s[p++]);
    while (p < length && isRunByte(s[p]));
    return p;
}

}  // namespace

StreamBuffer* spacePunctuation(StreamBuffer* text) {
    initTextTables();
    const int32_t length = text->capacity;
    text->setBorders(0, 0);
    const uint8_t* t = text->begin();
    StreamBuffer* out = new StreamBuffer(textBufferHint(int64_t{length} + length / 8), 128, nullptr);
    int32_t p = 0;
    while (p < length) {
        // The byte after the last one is the zero border, so this lookahead needs no length check.
        // With P as punctuation, "aP b" becomes "a P b", while "aPb" stays as it is.
        if (isPunctuation(t[p]) && isRunByte(t[p + 1])) {
            out->putByte(' ');
            // Taking the whole run at once gives it a single inserted space, however many
            // punctuation bytes it holds.
            p = copyPunctuationRun(t, p, length, out);
        } else {
            out->putByte(t[p++]);
        }
    }
    return takePlaceOf(out, text);
}

StreamBuffer* unspacePunctuation(StreamBuffer* spaced) {
    initTextTables();
    const int32_t length = spaced->capacity;
    spaced->setBorders(0, 0);
    const uint8_t* u = spaced->begin();
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(textBufferHint(length), 128, nullptr));
    out->ceiling = spaced->ceiling;
    int32_t p = 0;
    while (p < length) {
        // This mirrors the encoder's test, shifted by the inserted space. A space already before
        // the run survives: "a P b" was coded with two spaces, and the first fails here because a
        // space follows it.
        if (u[p] == ' ' && isPunctuation(u[p + 1]) && isRunByte(u[p + 2]))
            p = copyPunctuationRun(u, p + 1, length, out.get());  // the inserted space is dropped
        else
            out->putByte(u[p++]);
    }
    return takePlaceOf(out.release(), spaced);
}
