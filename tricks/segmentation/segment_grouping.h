// Gathering pieces with similar statistics into groups; the search's entry point.
#pragma once

#include <cstdint>
#include <vector>

#include "tricks/segmentation/search_stages.h"
#include "tricks/segmentation/segment_search.h"

struct Segment;
class WorkerPool;

// The grouping loop: the cheapest group first absorbs every group no dearer
// than itself whose statistics it can share more cheaply than both can be
// coded apart, the charge being (2 × the smaller cost) >> shift; after every
// merge the groups are sorted by cost again and the loop starts over. Merged
// slots become empty.
//
// Each group's counts are kept as a sparse list, so that a trial costs the
// candidate's nonzero cells; and a group whose merge passes found nothing is
// tried again only against the groups that have changed since, which are the
// only pairs whose memo entries can differ from their current costs. With
// workers in the search's pool, the candidates of a pass are priced ahead in
// batches on them; the groups are the same.
void gatherGroups(SegmentSearch& search, std::vector<Segment*>& slots, int shift);

// Cuts data[0 .. length) (length >= 1) into pieces and gathers them into
// groups. Returns the groups in order of their first piece's position (along
// `next`), each a chain of pieces in order of position (along `nextPiece`);
// release them with releaseGroups. shift: 2..11. With a pool, the chunks are
// split at the same time, long pieces are counted and scanned in blocks and
// the grouping's prices computed on its workers; the result is the same.
Segment* findGroups(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks,
                    WorkerPool* pool = nullptr);
