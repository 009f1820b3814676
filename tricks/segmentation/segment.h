// Segment: one piece of the data; the first piece of a group is also the group's record.
#pragma once

#include <cstdint>

// The trick text every new group starts with: the executable trick.
constexpr const char* kDefaultGroupTrickText = "3";

struct Segment {
    uint32_t length = 0;       // bytes in this piece
    uint32_t groupLength = 0;  // bytes in all pieces of the group (a piece heading no group: its own length)
    uint32_t cost = 0;         // estimated cost of the group (of the piece while splitting)
    uint32_t dataCost = 0;     // the part of `cost` that comes from the byte statistics alone
    int32_t index = 0;         // position in the list built after splitting (pair memo key)
    uint32_t start = 0;        // offset of the piece in the data
    const char* trickText = kDefaultGroupTrickText;  // the group's trick text
    Segment* next = nullptr;       // while splitting: the next piece; after grouping: the next group
    Segment* nextPiece = nullptr;  // the next piece of the same group, in order of position
};

// Releases a chain of groups (along `next`) with all their pieces (along `nextPiece`).
void releaseGroups(Segment* groups);
