// Text analysis: character classes, the stage flags and the statistics that decide which stages run.
#pragma once

#include <cstdint>

struct CodingContext;
struct StreamBuffer;

// Character classes of every byte value, filled by initTextTables() (text_trick.h):
//   0 other    control bytes except TAB/LF/CR, # $ % & * + - / = \ ^ | ~
//   1 word     digits, @, letters, _, 0x7F and every byte 0x80..0xFF
//   2 opening  ( < [ ` {
//   3 closing  ! " ' ) . : > ? ] }
//   4 pause    , ;
//   5 blank    TAB, LF, CR, space
extern uint8_t charClass[256];

constexpr uint8_t kClassOther = 0;
constexpr uint8_t kClassWord = 1;
constexpr uint8_t kClassOpening = 2;
constexpr uint8_t kClassClosing = 3;
constexpr uint8_t kClassPause = 4;
constexpr uint8_t kClassBlank = 5;

// Initial capacity for a stage's buffer of about `bytes` bytes: only a sizing
// hint (buffers grow), kept below the largest capacity a buffer can hold.
inline uint32_t textBufferHint(int64_t bytes) {
    return static_cast<uint32_t>(bytes < 0x7FF00000 ? bytes : 0x7FF00000);
}

// Bits of textFlags, the byte that tells the decoder which stages ran.
constexpr int kTextCaseWords = 3;     // != 0: case coding; 2 or 3: also word coding; 3: main stream variant
constexpr int kTextPunctuation = 4;   // punctuation spacing
constexpr int kTextSpaceRuns = 8;     // space-run coding
constexpr int kTextLines = 16;        // line unwrapping
constexpr int kTextLatin = 32;        // Latin letters dominate (set only by the analysis)

// What line unwrapping needs to know about the text's lines.
struct LineState {
    int32_t lineWidth;  // expected width of a wrapped line in bytes, terminator excluded; adapted while unwrapping
    int32_t widthBias;  // adaptation counter of the width, starts at 0
    int32_t eolByte;    // first byte of a line terminator: 13 when crlf != 0, else 10
    int32_t crlf;       // 1: lines end with CR LF, 0: with LF (a decoded header may hold any byte)
};

// Word coding is reachable from the analysis only while this holds: the word
// coder and its dictionary are part of the build and restore their input.
bool wordCodingAvailable();

// With `data` (reading mode): collects the statistics, prunes `flags` (0..31
// on entry) to the stages the text suits, adds the latin bit, fills `state`
// and appends the trick's header bytes to the current header stream.
// Without data (decoding): reads those header bytes back into `flags` and `state`.
void analyseText(CodingContext& context, LineState& state, int& flags, StreamBuffer* data);
