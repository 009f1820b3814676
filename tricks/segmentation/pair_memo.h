// The pair memo of the grouping step: the summed cost at which a pair of groups was last tried.
#pragma once

#include <cstdint>
#include <unordered_map>

// One value per unordered pair of piece indices (below 65,536), 0 until the
// pair is first tried. Only tried pairs take memory, so that many pieces do
// not need a table of N·(N − 1)/2 entries.
class PairMemo {
public:
    // Records `costSum` for the pair and returns whether it was recorded
    // already, i.e. the pair was tried at exactly these costs before.
    bool testAndSet(int32_t indexA, int32_t indexB, uint32_t costSum);
    // What testAndSet would return, without recording anything.
    bool holds(int32_t indexA, int32_t indexB, uint32_t costSum) const;

private:
    std::unordered_map<uint32_t, uint32_t> values_;
};
