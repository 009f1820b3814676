// The stages every segmentation search shares: the cut chunks, the sort of the groups and their final chain.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/segmentation/segment_search.h"

struct Segment;

// Which field sortSegments orders by.
enum class SegmentKey { cost, start };

// Stable sort ascending by `key`; empty slots (null) go behind all records.
void sortSegments(std::vector<Segment*>& slots, SegmentKey key);

// Sets up `search` for data[0 .. length): the cost table and no records yet.
void startSearch(SegmentSearch& search, const uint8_t* data, uint32_t length, const ProgressMarkSink& marks);

// Cuts the data into chunks of at most the longest analysed length and splits
// each. Returns the pieces in list order (the last chunk's pieces first, then
// the previous chunk's, and so on), numbered by `index` in that order, and
// one empty end slot. With workers in the search's pool, the chunks are split
// at the same time whenever that gives the same pieces (see search_stages.cpp).
std::vector<Segment*> splitIntoPieces(SegmentSearch& search, int shift);

// Chains the groups left in `slots` by `next` in order of position and
// returns the first.
Segment* chainGroupsByStart(std::vector<Segment*>& slots);
