// Word coding and decoding against a loaded word dictionary.
#include "tricks/text/word_coding.h"

#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"

// Code space for a dictionary with d one-byte codes (coded bytes 64..254; 255
// opens a literal word that ends with 254):
//   index i < d            one byte   64 + i
//   j = i - d < 7600       two bytes  64 + d + j/190, 64 + j%190
//   x = j - 7600 >= 0      four bytes 253 - x/36100, 64 + (x%36100)/190, 64 + x%190, 254
namespace {

constexpr int kLiteralStart = 255;
constexpr int kLiteralEnd = 254;
constexpr int32_t kTwoByteWords = 7600;      // 40 lead bytes x 190 trail bytes
constexpr int32_t kTwoByteLeads = 40;
constexpr int32_t kTrailValues = 190;        // trail bytes 64..253
constexpr int32_t kFourByteBlock = 36100;    // 190 x 190 words per four-byte lead
constexpr int kFirstWordByte = 64;

// The text pairs that become single coded bytes.
constexpr int kPair1111 = 22;  // 0x11 0x11 (only before a non-word byte or the end)
constexpr int kPair2601 = 23;  // 0x26 0x01 (only before a non-word byte or the end)
constexpr int kPair1F10 = 24;  // 0x1F 0x10 (always)

// The entry for the word t[0..n), or null. Dictionary words end at a 0 byte and
// text word bytes are >= 64, so the comparison never reads past a word's end.
const WordEntry* findWord(const WordDictionary& dictionary, const uint8_t* t, int32_t n) {
    for (const WordEntry* entry = dictionary.buckets[wordHash(t, n)]; entry != nullptr; entry = entry->nextInBucket) {
        const uint8_t* w = entry->word;
        int32_t k = 0;
        while (k < n && w[k] == t[k])
            ++k;
        if (k == n && w[n] == 0)
            return entry;
    }
    return nullptr;
}

[[noreturn]] void failDamaged() { fatalError<ErrorText::damagedWordCoding>(); }

void putWord(StreamBuffer* out, const uint8_t* word) {
    for (const uint8_t* w = word; *w != 0; ++w)
        out->putByte(*w);
}

}  // namespace

int putWordCode(uint8_t* out, int32_t index, int32_t shortCodes) {
    if (index < shortCodes) {
        out[0] = static_cast<uint8_t>(kFirstWordByte + index);
        return 1;
    }
    const int32_t j = index - shortCodes;
    if (j < kTwoByteWords) {
        out[0] = static_cast<uint8_t>(kFirstWordByte + shortCodes + j / kTrailValues);
        out[1] = static_cast<uint8_t>(kFirstWordByte + j % kTrailValues);
        return 2;
    }
    const int32_t x = j - kTwoByteWords;
    out[0] = static_cast<uint8_t>(253 - x / kFourByteBlock);
    out[1] = static_cast<uint8_t>(kFirstWordByte + (x % kFourByteBlock) / kTrailValues);
    out[2] = static_cast<uint8_t>(kFirstWordByte + x % kTrailValues);
    out[3] = static_cast<uint8_t>(kLiteralEnd);
    return 4;
}

bool holdsPairCodeBytes(const uint8_t* text, int32_t length) {
    for (int32_t k = 0; k < length; ++k)
        if (text[k] >= kPair1111 && text[k] <= kPair1F10)
            return true;
    return false;
}

StreamBuffer* encodeWords(const WordDictionary& dictionary, StreamBuffer* text, int32_t maxOrder) {
    const uint8_t* t = text->begin();
    const int32_t length = text->capacity;
    StreamBuffer* out = new StreamBuffer(static_cast<uint32_t>(length), maxOrder, nullptr);
    const int32_t shortCodes = dictionary.shortCodes;
    int32_t p = 0;
    while (p < length) {
        const int b = t[p];
        if (b < kFirstWordByte) {
            // Bytes past the end read as 0, as the zero border would.
            const int following = p + 1 < length ? t[p + 1] : 0;
            const int after = p + 2 < length ? t[p + 2] : 0;
            if (b >= kPair1111 && b <= kPair1F10)
                fatalError<ErrorText::wordCodingRefused>();
            if (b == 0x11 && following == 0x11 && after < kFirstWordByte) {
                out->putByte(kPair1111);
                p += 2;
            } else if (b == 0x26 && following == 0x01 && after < kFirstWordByte) {
                out->putByte(kPair2601);
                p += 2;
            } else if (b == 0x1F && following == 0x10) {
                out->putByte(kPair1F10);
                p += 2;
            } else {
                out->putByte(b);
                p += 1;
            }
            continue;
        }
        int32_t n = 1;
        while (p + n < length && t[p + n] >= kFirstWordByte)
            ++n;
        if (const WordEntry* entry = findWord(dictionary, t + p, n)) {
            uint8_t code[4];
            const int codeLength = putWordCode(code, static_cast<int32_t>(entry - dictionary.entries), shortCodes);
            for (int k = 0; k < codeLength; ++k)
                out->putByte(code[k]);
        } else {
            out->putByte(kLiteralStart);
            for (int32_t k = 0; k < n; ++k)
                out->putByte(t[p + k]);
            out->putByte(kLiteralEnd);
        }
        p += n;
    }
    return takePlaceOf(out, text);
}

StreamBuffer* decodeWords(const WordDictionary& dictionary, StreamBuffer* coded) {
    const uint8_t* u = coded->begin();
    const int32_t length = coded->capacity;
    const uint32_t sizeHint = length < 0x20000000 ? 2u * static_cast<uint32_t>(length) : 0x40000000u;
    std::unique_ptr<StreamBuffer> out(new StreamBuffer(sizeHint, 128, nullptr));
    out->ceiling = coded->ceiling;
    const int32_t shortCodes = dictionary.shortCodes;
    const int32_t count = dictionary.wordCount;
    int32_t p = 0;
    while (p < length) {
        const int b = u[p];
        if (b < kFirstWordByte) {
            if (b == kPair1111) {
                out->putByte(0x11);
                out->putByte(0x11);
            } else if (b == kPair2601) {
                out->putByte(0x26);
                out->putByte(0x01);
            } else if (b == kPair1F10) {
                out->putByte(0x1F);
                out->putByte(0x10);
            } else {
                out->putByte(b);
            }
            p += 1;
            continue;
        }
        if (b == kLiteralStart) {
            // The word runs up to the byte before the 254 that is followed by a
            // non-word byte or by the end; a 254 inside the word is a word byte.
            const int32_t first = p + 1;
            int32_t last = first;
            while (last + 2 < length && u[last + 2] >= kFirstWordByte)
                ++last;
            if (last + 1 >= length || u[last + 1] != kLiteralEnd)
                failDamaged();
            for (int32_t k = first; k <= last; ++k) {
                if (u[k] < kFirstWordByte)
                    failDamaged();
                out->putByte(u[k]);
            }
            p = last + 2;
            continue;
        }
        const int32_t lead = b - kFirstWordByte;
        int32_t index;
        if (lead < shortCodes) {
            index = lead;
            p += 1;
        } else if (lead - shortCodes < kTwoByteLeads) {
            if (p + 1 >= length)
                failDamaged();
            const int32_t trail = u[p + 1] - kFirstWordByte;
            if (trail < 0 || trail >= kTrailValues)
                failDamaged();
            index = shortCodes + (lead - shortCodes) * kTrailValues + trail;
            p += 2;
        } else {
            if (p + 3 >= length)
                failDamaged();
            const int32_t middle = u[p + 1] - kFirstWordByte;
            const int32_t trail = u[p + 2] - kFirstWordByte;
            if (middle < 0 || middle >= kTrailValues || trail < 0 || trail >= kTrailValues || u[p + 3] != kLiteralEnd)
                failDamaged();
            index = shortCodes + kTwoByteWords + (253 - b) * kFourByteBlock + middle * kTrailValues + trail;
            p += 4;
        }
        if (index < 0 || index >= count)
            failDamaged();
        putWord(out.get(), dictionary.entries[index].word);
    }
    return takePlaceOf(out.release(), coded);
}
