// Pair memo lookups.
#include "tricks/segmentation/pair_memo.h"

namespace {

uint32_t pairKey(int32_t indexA, int32_t indexB) {
    const uint32_t larger = static_cast<uint32_t>(indexA > indexB ? indexA : indexB);
    const uint32_t smaller = static_cast<uint32_t>(indexA > indexB ? indexB : indexA);
    return (larger << 16) + smaller;
}

}  // namespace

bool PairMemo::testAndSet(int32_t indexA, int32_t indexB, uint32_t costSum) {
    const uint32_t key = pairKey(indexA, indexB);
    const auto found = values_.find(key);
    // A pair never tried has the value 0, so a sum that wraps to 0 counts as tried.
    const uint32_t value = found != values_.end() ? found->second : 0;
    if (value == costSum)
        return true;
    if (found != values_.end())
        found->second = costSum;
    else
        values_.emplace(key, costSum);
    return false;
}

bool PairMemo::holds(int32_t indexA, int32_t indexB, uint32_t costSum) const {
    const auto found = values_.find(pairKey(indexA, indexB));
    return (found != values_.end() ? found->second : 0) == costSum;
}
