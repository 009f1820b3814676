// Trick parameter parsing.
#include "base/trick_parameter.h"

// Reads an optional bracketed number from a trick's text, moving the caller's pointer past it, and
// clamps it to a range; the second form takes that range as a struct.
uint32_t parseTrickParameter(const char*& position, uint32_t lowest, uint32_t highest, uint32_t fallback) {
    if (*position != '(')
        return fallback;
    // Skips to the first digit, however far: "(x12))" gives 12. Without one, position ends at the
    // terminator.
    while (*position != '\0' && (*position < '0' || *position > '9'))
        ++position;
    if (*position == '\0')
        return fallback;
    uint32_t value = 0;
    while (*position >= '0' && *position <= '9')
        value = value * 10u + static_cast<uint32_t>(*position++ - '0');
    while (*position == ')')
        ++position;
    if (value < lowest)
        return lowest;
    if (value > highest)
        return highest;
    return value;
}

uint32_t parseTrickParameter(const char*& position, const TrickParameterRange& range) {
    return parseTrickParameter(position, range.lowest, range.highest, range.fallback);
}
