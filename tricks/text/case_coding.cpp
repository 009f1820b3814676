// Case coding of ASCII and code page 866 letters, and its inverse.
#include "tricks/text/case_coding.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tricks/text/text_analysis.h"

namespace {

// One row of letter pairs: uppercase first..last and lowercase = uppercase + distance.
struct LetterRow {
    int upperFirst;
    int upperLast;
    int distance;
};

constexpr LetterRow kLetterRows[] = {
    {65, 90, 32},    // 'A'..'Z' <-> 'a'..'z'
    {128, 143, 32},  // code page 866 А..П <-> а..п (160..175)
    {144, 159, 80},  // code page 866 Р..Я <-> р..я (224..239)
};

// Marks lo..hi as letters of one case (255) and the letters delta below them
// as the other case, holding delta mod 256: the step that turns them into the first case.
void fillCaseRow(uint8_t* table, int lo, int hi, int delta) {
    for (int c = lo; c <= hi; ++c) {
        table[c] = 255;
        table[(c - delta) & 255] = static_cast<uint8_t>(delta & 255);
    }
}

// Encoder form: 255 for lowercase letters, the distance to lowercase for capitals, 0 otherwise.
void buildEncoderTable(uint8_t* table) {
    std::memset(table, 0, 256);
    for (const LetterRow& row : kLetterRows)
        fillCaseRow(table, row.upperFirst + row.distance, row.upperLast + row.distance, row.distance);
}

// Decoder form: 255 for capitals, 256 - distance for lowercase letters, 0 otherwise.
void buildDecoderTable(uint8_t* table) {
    std::memset(table, 0, 256);
    for (const LetterRow& row : kLetterRows)
        fillCaseRow(table, row.upperFirst, row.upperLast, -row.distance);
}

}  // namespace

StreamBuffer* encodeCase(StreamBuffer* text) {
    const int32_t length = text->capacity;
    text->setBorders(0, 0);
    const uint8_t* t = text->begin();
    uint8_t e[256];
    buildEncoderTable(e);
    StreamBuffer* out = new StreamBuffer(textBufferHint(length), 128, nullptr);
    int32_t p = 0;
    while (p < length) {
        const uint8_t b = t[p];
        const uint8_t step = e[b];
        if (step == 0) {
            if (b >= kCaseEscape && b <= kCaseCapitals)
                out->putByte(kCaseEscape);
            out->putByte(b);
            ++p;
        } else if (step == 255) {
            if (e[t[p - 1]] != 0)  // lowercase right after capitals
                out->putByte(kCaseEscape);
            do
                out->putByte(t[p++]);
            while (p < length && e[t[p]] == 255);
        } else {
            const uint8_t next = e[t[p + 1]];
            const uint8_t second = e[t[p + 2]];
            if (next == 255 || (next != 0 && second == 255)) {
                out->putByte(kCaseCapitalised);
                out->putByte(b + step);
                ++p;
                while (p < length && e[t[p]] == 255)
                    out->putByte(t[p++]);
            } else {
                out->putByte(kCaseCapitals);
                do {
                    out->putByte(t[p] + e[t[p]]);
                    ++p;
                } while (p < length && e[t[p]] != 0 && e[t[p]] != 255);
            }
        }
    }
    return takePlaceOf(out, text);
}

StreamBuffer* decodeCase(StreamBuffer* coded) {
    const int32_t length = coded->capacity;
    coded->setBorders(0, 0);
    const uint8_t* u = coded->begin();
    uint8_t d[256];
    buildDecoderTable(d);
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(textBufferHint(2 * int64_t{length}), 128, nullptr));
    out->ceiling = coded->ceiling;
    int32_t p = 0;
    while (p < length) {
        const uint8_t b = u[p];
        if (b == kCaseEscape || b == kCaseCapitalised) {
            if (p + 1 >= length)
                fatalError<ErrorText::damagedCaseCoding>();
            const uint8_t x = u[p + 1];
            out->putByte(b == kCaseEscape ? x : (x + d[x]) & 255);
            p += 2;
            if (b == kCaseCapitalised)
                while (p < length && d[u[p]] != 0)
                    out->putByte(u[p++]);
        } else if (b == kCaseCapitals) {
            ++p;
            while (p < length && d[u[p]] != 0) {
                out->putByte((u[p] + d[u[p]]) & 255);
                ++p;
            }
        } else {
            out->putByte(b);
            ++p;
        }
    }
    return takePlaceOf(out.release(), coded);
}
