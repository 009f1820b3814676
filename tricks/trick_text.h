// The start of a trick text: which trick it names and where that trick's parameters begin.
#pragma once

// A trick text split as the trick chain reads it.
struct TrickTextStart {
    int number;              // the trick number
    const char* parameters;  // where the trick reads its parameters
};

// Reads the decimal number at the start of `text` (not null) like atoi:
// leading white space skipped, an optional sign, digits up to the first
// non-digit, 0 without digits. A number beyond the int range saturates (so it
// is an unknown trick) instead of wrapping into a valid one such as
// 4294967300 -> 4. The parameters start exactly one character further on
// (none at an empty text), so "12" names trick 12 and "2(12)" trick 2 with
// its parameters at "(12)".
TrickTextStart readTrickText(const char* text);
