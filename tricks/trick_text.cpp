// Reading the trick number at the start of a trick text.
#include "tricks/trick_text.h"

#include <cstdint>

TrickTextStart readTrickText(const char* text) {
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        if (value <= INT32_MAX)
            value = value * 10 + (*at - '0');
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return TrickTextStart{static_cast<int>(value), *text != '\0' ? text + 1 : text};
}
