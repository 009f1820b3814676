// Case coding: letters written in lowercase, capitals marked by the control bytes 3, 4 and 5.
#pragma once

struct StreamBuffer;

// Control bytes of the coded text.
constexpr int kCaseEscape = 3;       // the next byte is taken unchanged
constexpr int kCaseCapitalised = 4;  // the next letter stands for its capital
constexpr int kCaseCapitals = 5;     // the following letters stand for capitals

// Consumes `text` (reading mode) and returns the coded text (reading mode).
StreamBuffer* encodeCase(StreamBuffer* text);
// Consumes `coded` and returns the text; a control byte without its letter is damage.
StreamBuffer* decodeCase(StreamBuffer* coded);
