// The parameter syntax of trick texts: "(N)" after the trick number.
#pragma once

#include <cstdint>

// The values a trick's parameter may take and the one a missing parameter gives.
struct TrickParameterRange {
    uint32_t lowest;
    uint32_t highest;
    uint32_t fallback;
};

// Reads "(N)" at `position` (advanced in place) and returns N clamped to
// [lowest, highest]; returns `fallback` when there is no parameter.
uint32_t parseTrickParameter(const char*& position, uint32_t lowest, uint32_t highest, uint32_t fallback);
uint32_t parseTrickParameter(const char*& position, const TrickParameterRange& range);
