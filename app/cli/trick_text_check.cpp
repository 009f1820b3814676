// Reading a trick text the way the trick chain and the tricks do.
#include "app/cli/trick_text_check.h"

#include <cstdint>

#include "base/trick_parameter.h"
#include "tricks/trick_table.h"
#include "tricks/trick_text.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "(N)" exactly, N a number in range without leading zeros beyond one digit.
bool isPlainParameter(const char* text, const TrickParameterRange& range, const char** end) {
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
    return value >= range.lowest && value <= range.highest;
}

}  // namespace

std::string trickTextReading(const char* text) {
    if (*text == '\0')
        return "0";
    const TrickTextStart start = readTrickText(text);
    const TrickRecord* trick = findTrick(start.number);
    if (trick == nullptr)
        return "";
    const char* rest = start.parameters;
    bool asWritten = isDigit(text[0]);
    std::string reading = std::to_string(trick->number);
    if (trick->parameter == nullptr) {
        asWritten = asWritten && *rest == '\0';
    } else if (*rest != '\0') {
        const char* end = rest;
        if (!isPlainParameter(rest, *trick->parameter, &end))
            asWritten = false;
        // Only a trick that reads trick texts for its groups reads anything after its parameter.
        else if (*end != '\0' && !trick->readsGroupTexts)
            asWritten = false;
        const char* position = rest;
        reading += "(" + std::to_string(parseTrickParameter(position, *trick->parameter)) + ")";
    }
    return asWritten ? "" : reading;
}
