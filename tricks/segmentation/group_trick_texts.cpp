// Assigning the per-group trick texts.
#include "tricks/segmentation/group_trick_texts.h"

#include <cstdint>

#include "base/trick_parameter.h"
#include "tricks/segmentation/segment.h"

namespace {

bool isTextSyntax(char c) { return (c >= '0' && c <= '9') || c == '(' || c == ')'; }

// Group n (counting from 1) takes the text of entry K when K names it; K = 0
// names every group, and K = 1 as well as K = 0 the first.
bool namesGroup(uint32_t k, uint32_t n) { return n == 1 ? k <= 1 : (k == n || k == 0); }

}  // namespace

const char* assignGroupTrickTexts(const char* position, Segment* groups) {
    while (*position == ',') {
        ++position;
        const uint32_t k = parseTrickParameter(position, 0, 999, 1);
        // The one character between (K) and the text, usually '('; never the end.
        if (*position != '\0')
            ++position;
        const char* text = position;
        uint32_t n = 1;
        for (Segment* group = groups; group != nullptr; group = group->next, ++n)
            if (namesGroup(k, n))
                group->trickText = text;
        while (isTextSyntax(*position))
            ++position;
    }
    return position;
}
