// Grouping with sparse counts and with merge passes run only where a changed
// group can make them differ from their last run.
#include "tricks/segmentation/segment_grouping.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "base/worker_pool.h"

#include "tricks/segmentation/group_pieces.h"
#include "tricks/segmentation/pair_memo.h"
#include "tricks/segmentation/price_team.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/sparse_counts.h"
#include "tricks/segmentation/target_counts.h"

namespace {

// What the grouping keeps about each group, by the index of its record.
struct GroupState {
    Segment* record = nullptr;
    SparseCounts counts;
    bool passed = false;    // its merge passes have run at least once
    size_t passedAt = 0;    // the number of merges made when its last passes ended
    uint32_t slot = 0;      // its slot since the last sort
    uint32_t seenIn = 0;    // the call that last listed it as changed
    bool alive = true;
};

class Grouping {
public:
    Grouping(SegmentSearch& search, std::vector<Segment*>& slots, int shift)
        : search_(search), slots_(slots), shift_(shift), target_(search.costs) {}

    void run() {
        groups_.resize(slots_.size());
        SparseCounter counter;
        for (Segment* piece : slots_) {
            if (piece == nullptr)
                continue;
            GroupState& group = groups_[piece->index];
            group.record = piece;
            counter.count(search_.data, piece, group.counts);
        }
        sortAndNoteSlots();
        for (size_t k = 0; slots_[k] != nullptr;) {
            if (mergeInto(slots_[k])) {
                sortAndNoteSlots();
                k = 0;
            } else {
                ++k;
            }
        }
    }

private:
    // How a candidate fared: passed over, priced and not merged, merged
    // without a price (two full-length groups), merged on its price, or
    // the end of the pass.
    enum class Visit { passed, priced, merged, mergedPriced, passEnds };
    static bool mergedOn(Visit visited) { return visited == Visit::merged || visited == Visit::mergedPriced; }

    void sortAndNoteSlots() {
        sortSegments(slots_, SegmentKey::cost);
        for (size_t k = 0; slots_[k] != nullptr; ++k)
            groups_[slots_[k]->index].slot = static_cast<uint32_t>(k);
    }

    // Takes group `source` (at slot i) into `target`, counts and pieces.
    void take(Segment* target, Segment* source, size_t i) {
        GroupState& into = groups_[target->index];
        GroupState& from = groups_[source->index];
        if (target_.loaded())
            target_.add(from.counts);
        addSparseCounts(into.counts, from.counts, merged_);
        std::swap(into.counts, merged_);
        from.counts = SparseCounts();
        from.alive = false;
        takeGroup(target, source);
        slots_[i] = nullptr;
        changed_.push_back(target->index);
    }

    // One step of a merge pass: the candidate at slot i, tested exactly as the
    // straightforward grouping tests it.
    Visit visit(Segment* target, size_t i) {
        Segment* candidate = slots_[i];
        if (candidate == nullptr || candidate == target)
            return Visit::passed;
        if (target->groupLength >= kLargestTestedGroup && candidate->groupLength >= kLargestTestedGroup) {
            // Full chunks go together at once: no cost test, cost unchanged.
            take(target, candidate, i);
            return Visit::merged;
        }
        if (static_cast<uint64_t>(target->groupLength) + candidate->groupLength > kLargestTestedGroup)
            return Visit::passed;
        // The slots are in ascending order of cost: only groups no dearer than
        // the target are tried.
        if (target->cost < candidate->cost)
            return Visit::passEnds;
        if (bitsPerByteApart(target, candidate, search_.costs.unitsPerBit))
            return Visit::passed;
        if (memo_.testAndSet(target->index, candidate->index, target->cost + candidate->cost))
            return Visit::passed;
        if (!target_.loaded())
            target_.load(groups_[target->index].counts);
        const GroupCost together = priceOf(candidate, i);
        const uint32_t smaller = std::min(target->cost, candidate->cost);
        if (together.cost >= target->cost + candidate->cost + ((2 * smaller) >> shift_))
            return Visit::priced;
        target->cost = together.cost;
        target->dataCost = together.dataCost;
        take(target, candidate, i);
        return Visit::mergedPriced;
    }

    // The price of the loaded target together with the candidate at slot i:
    // from the prices computed ahead if it is among them, else computed here.
    GroupCost priceOf(const Segment* candidate, size_t i) {
        while (nextAhead_ < aheadSlots_.size() && aheadSlots_[nextAhead_] < i)
            ++nextAhead_;
        if (nextAhead_ < aheadSlots_.size() && aheadSlots_[nextAhead_] == i)
            return aheadPrices_[nextAhead_++];
        return target_.costWith(groups_[candidate->index].counts);
    }

    bool pricesAhead() const { return search_.pool != nullptr && !search_.pool->isSerial(); }

    // Lists the slots from `from` on whose candidates the pass would price
    // against `target` as it stands, up to the end of the pass, a merge
    // without a cost test or `most` of them, and prices them at once on the
    // workers. Returns the slot after the last one looked at.
    size_t priceAhead(Segment* target, size_t from, size_t most) {
        aheadSlots_.clear();
        nextAhead_ = 0;
        size_t i = from;
        for (; i < slots_.size() && aheadSlots_.size() < most; ++i) {
            const Segment* candidate = slots_[i];
            if (candidate == nullptr || candidate == target)
                continue;
            if (target->groupLength >= kLargestTestedGroup && candidate->groupLength >= kLargestTestedGroup) {
                ++i;  // merged without a price: the target changes here
                break;
            }
            if (static_cast<uint64_t>(target->groupLength) + candidate->groupLength > kLargestTestedGroup)
                continue;
            if (target->cost < candidate->cost) {
                ++i;  // the pass ends here
                break;
            }
            if (bitsPerByteApart(target, candidate, search_.costs.unitsPerBit))
                continue;
            if (memo_.holds(target->index, candidate->index, target->cost + candidate->cost))
                continue;
            aheadSlots_.push_back(static_cast<uint32_t>(i));
        }
        priceListed(target);
        return i;
    }

    // Prices every listed slot against `target`, on the team when there are
    // enough of them.
    void priceListed(Segment* target) {
        const size_t count = aheadSlots_.size();
        if (count == 0)
            return;
        if (!target_.loaded())
            target_.load(groups_[target->index].counts);
        aheadPrices_.resize(count);
        const auto priceOne = [this](size_t k) {
            aheadPrices_[k] = target_.costWith(groups_[slots_[aheadSlots_[k]]->index].counts);
        };
        if (count < kSmallestTeamBatch) {
            for (size_t k = 0; k < count; ++k)
                priceOne(k);
            return;
        }
        // The helpers are asked for at the first batch worth their while, so
        // that a search with few pieces never takes workers from other jobs.
        if (team_ == nullptr)
            team_.reset(new PriceTeam(search_.pool, std::min(search_.pool->threads() - 1, kMostHelpers)));
        team_->run(count, priceOne);
    }

    // The rest of a merge pass from slot `from`; returns whether it merged.
    // With workers, the prices are computed ahead in batches: until the
    // target merges, every candidate is priced against the same target, so
    // the pass takes them in slot order (memo entries stored and merges made
    // in that order, as without workers) and drops those computed past a
    // merge. A batch is twice as long as the one before while nothing
    // merges, and starts short again after a merge.
    bool passFrom(Segment* target, size_t from) {
        bool merged = false;
        uint32_t prices = 0;
        size_t batch = kFirstBatch;
        size_t end = slots_.size();
        for (size_t i = from; i < slots_.size(); ++i) {
            if (pricesAhead() && (i == from || i >= end)) {
                // A bounded pass needs no more prices than it has left.
                const size_t left = search_.mostPricesPerPass - prices;
                end = priceAhead(target, i, search_.mostPricesPerPass != 0 ? std::min(batch, left) : batch);
                batch = std::min(2 * batch, kLargestBatch);
            }
            const Visit visited = visit(target, i);
            if (visited == Visit::passEnds)
                break;
            if (mergedOn(visited)) {
                merged = true;
                // The prices ahead were against the target before this merge.
                aheadSlots_.clear();
                end = i + 1;
                batch = kFirstBatch;
            }
            if (visited == Visit::priced || visited == Visit::mergedPriced) {
                if (++prices == search_.mostPricesPerPass)
                    break;  // a bounded search: the rest of the pass is left out
            }
        }
        aheadSlots_.clear();
        return merged;
    }

    // The groups that changed since `target`'s last passes and are no dearer
    // than it, in slot order: every other candidate is tested against the
    // same costs as in those passes, so its memo entry holds its current cost
    // sum and it is passed over, or its filters fail as they failed then.
    void listChangedCandidates(const Segment* target, const GroupState& state) {
        ++callNumber_;
        changedSlots_.clear();
        for (size_t c = state.passedAt; c < changed_.size(); ++c) {
            GroupState& group = groups_[changed_[c]];
            if (!group.alive || group.record == target || group.seenIn == callNumber_)
                continue;
            group.seenIn = callNumber_;
            if (group.record->cost <= target->cost)
                changedSlots_.push_back(group.slot);
        }
        std::sort(changedSlots_.begin(), changedSlots_.end());
    }

    // The merge passes of `target`, with the same results as running them in
    // full: a pass over the slots while the pass before merged something.
    bool mergeInto(Segment* target) {
        GroupState& state = groups_[target->index];
        bool mergedAny = false;
        bool mergedInPass = false;
        if (state.passed && target->groupLength < kLargestTestedGroup) {
            // The target is unchanged since its last passes (only its own
            // passes change it). Until it merges, only the changed groups can
            // make a difference; from a merge on the pass goes on in full.
            listChangedCandidates(target, state);
            for (const uint32_t slot : changedSlots_) {
                const Visit visited = visit(target, slot);
                assert(visited != Visit::passEnds);
                if (mergedOn(visited)) {
                    passFrom(target, slot + 1);
                    mergedInPass = true;
                    break;
                }
            }
        } else {
            mergedInPass = passFrom(target, 0);
        }
        while (mergedInPass) {
            mergedAny = true;
            mergedInPass = passFrom(target, 0);
        }
        state.passed = true;
        state.passedAt = changed_.size();
        if (target_.loaded())
            target_.unload();
        if (target->groupLength > kMarkedGroupLength)
            putProgressMark(search_);
        return mergedAny;
    }

    SegmentSearch& search_;
    std::vector<Segment*>& slots_;
    const int shift_;
    std::vector<GroupState> groups_;
    std::vector<int32_t> changed_;  // the group of every merge, in order
    std::vector<uint32_t> changedSlots_;
    uint32_t callNumber_ = 0;
    PairMemo memo_;
    TargetCounts target_;
    SparseCounts merged_;
    // Prices computed ahead for the pass in progress, by slot in ascending order.
    static constexpr size_t kFirstBatch = 128;
    static constexpr size_t kLargestBatch = 2048;
    static constexpr size_t kSmallestTeamBatch = 16;
    // At most this many helpers price beside the pass: the batches are short
    // (a price takes a few microseconds), and more helpers spend more time
    // waiting for the next batch than they save (256 MiB of mixed data on 15
    // workers: 3 helpers group in 2.9 s wall and 8.6 s processor time, 14 in
    // 3.2 s and 18.8 s).
    static constexpr unsigned kMostHelpers = 3;
    std::unique_ptr<PriceTeam> team_;  // with workers: the helpers that price ahead
    std::vector<uint32_t> aheadSlots_;
    std::vector<GroupCost> aheadPrices_;
    size_t nextAhead_ = 0;
};

}  // namespace

void gatherGroups(SegmentSearch& search, std::vector<Segment*>& slots, int shift) {
    Grouping grouping(search, slots, shift);
    grouping.run();
}

Segment* findGroups(const uint8_t* data, uint32_t length, int shift, const ProgressMarkSink& marks,
                    WorkerPool* pool) {
    SegmentSearch search;
    startSearch(search, data, length, marks);
    search.pool = pool;
    std::vector<Segment*> slots = splitIntoPieces(search, shift);
    gatherGroups(search, slots, shift);
    return chainGroupsByStart(slots);
}
