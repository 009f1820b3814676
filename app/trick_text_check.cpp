// Reading a trick text the way the trick chain and the tricks do.
#include "app/trick_text_check.h"

#include <cstdint>

#include "base/trick_parameter.h"
#include "tricks/trick_chain.h"

namespace {

// The parameter of each trick that takes one: its range and default.
struct TrickParameter {
    int trick;
    uint32_t lowest;
    uint32_t highest;
    uint32_t fallback;
};
constexpr TrickParameter kParameters[] = {{1, 0, 9, 5}, {2, 0, 31, 31}, {4, 0, 1, 0}};

const TrickParameter* parameterOf(int trick) {
    for (const TrickParameter& parameter : kParameters)
        if (parameter.trick == trick)
            return &parameter;
    return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "(N)" exactly, N a number in range without leading zeros beyond one digit.
bool isPlainParameter(const char* text, const TrickParameter& parameter, const char** end) {
    if (*text != '(' || !isDigit(text[1]))
        return false;
    uint64_t value = 0;
    const char* digits = text + 1;
    const char* at = digits;
    while (isDigit(*at) && at - digits < 10)
        value = value * 10 + static_cast<uint64_t>(*at++ - '0');
    if (isDigit(*at) || *at != ')' || (at - digits > 1 && *digits == '0'))
        return false;
    *end = at + 1;
    return value >= parameter.lowest && value <= parameter.highest;
}

}  // namespace

std::string trickTextReading(const char* text) {
    if (*text == '\0')
        return "0";
    // The number as the chain reads it: blanks, a sign and digits; then it
    // steps over exactly one character.
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    int64_t number = 0;
    while (isDigit(*at) && number < 1000)
        number = number * 10 + (*at++ - '0');
    if (negative)
        number = -number;
    bool known = false;
    for (int trick : availableTricks())
        known = known || trick == number;
    if (!known)
        return "";
    const int trick = static_cast<int>(number);
    const char* rest = text + 1;
    bool asWritten = isDigit(text[0]);
    const TrickParameter* parameter = parameterOf(trick);
    std::string reading = std::to_string(trick);
    if (parameter == nullptr) {
        asWritten = asWritten && *rest == '\0';
    } else if (*rest != '\0') {
        const char* end = rest;
        if (!isPlainParameter(rest, *parameter, &end))
            asWritten = false;
        // Segmentation reads per-group trick texts after its level; other tricks read nothing more.
        else if (*end != '\0' && trick != 1)
            asWritten = false;
        const char* position = rest;
        reading += "(" +
                   std::to_string(parseTrickParameter(position, parameter->lowest, parameter->highest,
                                                      parameter->fallback)) +
                   ")";
    }
    return asWritten ? "" : reading;
}
