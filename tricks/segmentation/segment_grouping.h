// Gathering pieces with similar statistics into groups; the search's entry point.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/segmentation/segment_search.h"

struct Segment;
class PairMemo;

// Groups that grow to this size or beyond are merged without a cost test and
// no cost-tested merge makes a group larger.
constexpr uint32_t kLargestTestedGroup = 0x3200000;  // 52,428,800

// Which field sortSegments orders by.
enum class SegmentKey { cost, start };

// Stable sort ascending by `key`; empty slots (null) go behind all records.
void sortSegments(std::vector<Segment*>& slots, SegmentKey key);

// Merges into group `target` every group of `slots` that lowers the summed
// cost by more than the charge (2 × the smaller cost) >> shift, pass after
// pass while one merges; merged slots become empty. Returns whether anything
// was merged.
bool mergeInto(SegmentSearch& search, Segment* target, std::vector<Segment*>& slots, PairMemo& memo, int shift);

// Cuts data[0 .. length) (length >= 1) into pieces and gathers them into
// groups. Returns the groups in order of their first piece's position (along
// `next`), each a chain of pieces in order of position (along `nextPiece`);
// release them with releaseGroups. shift: 2..11.
Segment* findGroups(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks);
