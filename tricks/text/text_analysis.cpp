// Text analysis: one pass of byte statistics, the stage decisions and the trick's header bytes.
#include "tricks/text/text_analysis.h"

#include <cstring>
#include <mutex>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tricks/coding_context.h"
#include "tricks/text/text_trick.h"

uint8_t charClass[256];

namespace {

std::once_flag g_textTablesBuilt;

// The one switch that makes word coding reachable from the analysis. It is on:
// the word coder restores every case-coded text that the analysis lets through
// (text holding the bytes 22, 23 or 24 never reaches it).
constexpr bool kWordCodingAvailable = true;

void setClass(const char* bytes, uint8_t cls) {
    for (; *bytes != '\0'; ++bytes)
        charClass[static_cast<uint8_t>(*bytes)] = cls;
}

// Counters gathered in one pass over the text. 64-bit, so that the products
// of the decisions cannot overflow for files up to 2 GiB.
struct TextStatistics {
    int64_t byteCount[256];   // A: bytes of each value
    int64_t lineEnd[256];     // B: last byte before each line terminator
    int64_t crlfPairs = 0;    // g: CR LF pairs
    int64_t wordGapSpaces = 0;  // e: spaces in runs of 2+ between two word bytes
    int64_t punctuation = 0;    // b: closing/pause bytes after a word or pause byte
    int64_t spaceable = 0;      // f: those followed by class >= 3 or '-'
    int64_t separators = 0;     // sep: class >= 2, backslash or 0
};

// Reads before the first and after the last byte see the zero borders.
void collectStatistics(const uint8_t* t, int32_t length, TextStatistics& s) {
    std::memset(s.byteCount, 0, sizeof s.byteCount);
    std::memset(s.lineEnd, 0, sizeof s.lineEnd);
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = t[i];
        const uint8_t cls = charClass[c];
        s.byteCount[c] += 1;
        if (c == 10) {
            if (t[i - 1] == 13) {
                s.lineEnd[t[i - 2]] += 1;
                s.crlfPairs += 1;
            } else {
                s.lineEnd[t[i - 1]] += 1;
            }
        } else if (c == ' ' && t[i + 1] == ' ' && charClass[t[i - 1]] == kClassWord) {
            int32_t n = 2;
            while (t[i + n] == ' ')
                ++n;
            if (charClass[t[i + n]] == kClassWord)
                s.wordGapSpaces += n;
        }
        if (cls == kClassClosing || cls == kClassPause) {
            const uint8_t before = charClass[t[i - 1]];
            if (before == kClassWord || before == kClassPause) {
                s.punctuation += 1;
                if (charClass[t[i + 1]] >= kClassClosing || t[i + 1] == '-')
                    s.spaceable += 1;
            }
        }
        if (cls >= kClassOpening || c == 0x5C || c == 0)
            s.separators += 1;
    }
}

int64_t sumOfCounts(const TextStatistics& s, int from, int to) {
    int64_t sum = 0;
    for (int c = from; c <= to; ++c)
        sum += s.byteCount[c];
    return sum;
}

// The decisions, in their order; returns the surviving flags with the latin bit.
int decideFlags(const TextStatistics& s, int64_t length, int flags, LineState& state) {
    const int64_t* a = s.byteCount;
    const int64_t h = a[10], m = a[13], sp = a[32];
    const int32_t crlf = h < 2 * s.crlfPairs ? 1 : 0;
    const int64_t width = length / (h > 1 ? h : 1) - crlf - 1;
    int distinctLineEnds = 0;
    for (int c = 64; c < 256; ++c)
        if (charClass[c] == kClassWord && s.lineEnd[c] > (h >> 8))
            distinctLineEnds += 1;
    const int64_t nonText = sumOfCounts(s, 0, 31) + a[127] + sumOfCounts(s, 176, 223) + sumOfCounts(s, 240, 255);
    const int64_t rest = length - (a[','] + a['.'] + nonText + sp);
    const int64_t latinScore = a['a'] + a['e'] + a['o'] + a['t'] + a['A'] + a['E'] + a['O'] + a['T'];
    const int64_t cyrillicScore = a[160] + a[165] + a[168] + a[174] + a[128] + a[133] + a[136] + a[142];

    // 1. Line unwrapping needs consistent line ends and lines of 20..100 bytes.
    if (distinctLineEnds < 12 || width > 100 || width < 20 || (h < 8 * m && 8 * m < 7 * h) || 8 * m > 9 * h)
        flags &= ~kTextLines;
    // 2. Binary-looking data or data without separators get no stage at all.
    if (length < 8 * (nonText - a[9] - h - m) || length > 8 * s.separators)
        flags = 0;
    // 3. Case and word coding need Latin or code page 866 letters.
    const int latin = 7 * latinScore > rest ? 1 : 0;
    if (latin == 0 && 7 * cyrillicScore <= rest)
        flags &= ~kTextCaseWords;
    // 4. Punctuation spacing and space-run coding need enough of what they rewrite.
    if (!(7 * s.spaceable > 6 * s.punctuation && s.spaceable > 100))
        flags &= ~kTextPunctuation;
    if (!(sp < 64 * s.wordGapSpaces && s.wordGapSpaces > 100))
        flags &= ~kTextSpaceRuns;
    // The word decoder expands the bytes 22, 23 and 24 into byte pairs, so text
    // holding any of them must never be word coded (nor while word coding is
    // not available). Done before the next step, so that such text keeps its
    // case coding.
    if ((flags & 2) != 0 && (!wordCodingAvailable() || a[22] + a[23] + a[24] != 0))
        flags &= ~2;
    // 5. Text with few spaces is word coded without the main stream's variant.
    if ((flags & kTextCaseWords) == 3 && length > 16 * sp)
        flags &= ~1;
    // 6. The latin bit tells the decoder nothing it needs; it selects the main stream's variant.
    flags |= latin << 5;

    state.lineWidth = static_cast<int32_t>(width);
    state.widthBias = 0;
    state.crlf = crlf;
    state.eolByte = crlf != 0 ? 13 : 10;
    return flags;
}

void readTextHeader(CodingContext& context, LineState& state, int& flags) {
    flags = context.header->getByte();
    // The encoder writes flags 0..63; anything else, or a header that ends here, is damage.
    if (flags < 0 || flags > 63)
        fatalError<ErrorText::damagedTextHeader>();
    state.lineWidth = 0;
    state.widthBias = 0;
    state.crlf = 0;
    state.eolByte = 10;
    if (flags == 0)
        return;
    state.crlf = context.header->getByte();
    state.lineWidth = context.header->getByte();
    if (state.crlf < 0 || state.lineWidth < 0)
        fatalError<ErrorText::damagedTextHeader>();
    state.eolByte = state.crlf != 0 ? 13 : 10;
}

}  // namespace

void initTextTables() {
    // Workers may start text coding at once: the table is built by the first.
    std::call_once(g_textTablesBuilt, [] {
        std::memset(charClass, kClassWord, sizeof charClass);  // digits, letters, 0x7F..0xFF
        for (int c = 0; c < 32; ++c)
            charClass[c] = kClassOther;
        setClass("#$%&*+-/=\\^|~", kClassOther);
        setClass("(<[`{", kClassOpening);
        setClass("!\"').:>?]}", kClassClosing);
        setClass(",;", kClassPause);
        setClass("\t\n\r ", kClassBlank);
    });
}

bool wordCodingAvailable() { return kWordCodingAvailable; }

void analyseText(CodingContext& context, LineState& state, int& flags, StreamBuffer* data) {
    initTextTables();
    if (data == nullptr) {
        readTextHeader(context, state, flags);
        return;
    }
    data->setBorders(0, 0);
    TextStatistics* statistics = new TextStatistics();
    collectStatistics(data->begin(), data->capacity, *statistics);
    flags = decideFlags(*statistics, data->capacity, flags, state);
    delete statistics;

    context.header->putByte(flags);
    if (flags != 0) {
        context.header->putByte(state.crlf);
        context.header->putByte(state.lineWidth & 0xFF);
    }
}
