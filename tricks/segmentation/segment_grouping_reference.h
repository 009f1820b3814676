// The grouping step as the plain loops over every pair, kept to check the fast grouping against.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/segmentation/segment_search.h"

struct Segment;
class PairMemo;

// Merges into group `target` every group of `slots` that lowers the summed
// cost by more than the charge (2 × the smaller cost) >> shift, pass after
// pass while one merges; merged slots become empty. Each trial counts both
// groups afresh and prices the whole table. Returns whether anything was
// merged.
bool mergeIntoStraightforward(SegmentSearch& search, Segment* target, std::vector<Segment*>& slots, PairMemo& memo,
                              int shift);

// The grouping loop: cheapest group first, and after every merge the groups
// are sorted again and the loop starts over.
void gatherGroupsStraightforward(SegmentSearch& search, std::vector<Segment*>& slots, int shift);

// findGroups with the straightforward grouping: the same cuts and groups, far slower.
Segment* findGroupsStraightforward(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks);
