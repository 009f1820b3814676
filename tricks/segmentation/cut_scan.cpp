// Counting and scanning pieces for their cheapest cut, in blocks on the workers when they are long.
#include "tricks/segmentation/cut_scan.h"

#include <atomic>
#include <cstring>

#include "base/job_group.h"
#include "base/worker_pool.h"
#include "tricks/segmentation/cost_table.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_search.h"
#include "tricks/segmentation/segment_split.h"

namespace {

// Pieces are counted and scanned in at most this many blocks.
constexpr size_t kMostBlocks = 16;

// Count cells 1..32 of a class histogram are count[0..31]; cell 33 (the sum
// of the high parts) is count[32].
constexpr int kHighCell = kClassHighCell - 1;

// One count cell of the remainder (everything not yet moved) and of the
// prefix (everything moved) side by side, so that the scan touches one cache
// line for both.
struct ScanCell {
    uint32_t remainder;
    uint32_t prefix;
};
struct ScanRow {
    ScanCell total;
    ScanCell count[256];
};
struct ScanTable {
    ScanRow rows[256];
};

// The cheapest position met so far and the remainder's cost there.
struct ScanBest {
    uint32_t best;
    uint32_t cut;
    uint32_t remainderCost;
};

// Moves the bytes before steps firstStep .. endStep - 1 from the remainder to
// the prefix and keeps the first position where the summed cost is below
// best. `context` is the context of the byte before firstStep. Marginal costs
// come from `steps`; every cell is read after its change.
void scanSteps(const uint8_t* steps, ScanTable* scan, CountRow& lc, CountRow& rc, uint32_t prefixCost,
               uint32_t remainderCost, uint32_t context, const uint8_t* bytes, uint32_t firstStep, uint32_t endStep,
               ScanBest& result) {
    uint32_t best = result.best;
    uint32_t bestRemainderCost = result.remainderCost;
    uint32_t cut = result.cut;
    for (uint32_t i = firstStep; i < endStep; ++i) {
        const uint32_t ch = bytes[i - 1];
        ScanRow& row = scan->rows[context];
        ScanCell& cellOf = row.count[ch];

        // The byte leaves the remainder: its count cell c becomes c - 1.
        uint32_t c = cellOf.remainder;
        const uint32_t from = c & 31;
        const uint32_t to = (c - 1) & 31;
        --lc.count[from];
        ++lc.count[to];
        uint32_t deltaA = static_cast<uint32_t>(steps[lc.count[from] + 1]) - steps[lc.count[to]];
        if (from == 0) {
            --lc.count[kHighCell];
            --lc.total;
            deltaA += static_cast<uint32_t>(steps[lc.count[kHighCell] + 1]) - steps[lc.total + 1];
        }
        const uint32_t remainderTotal = --row.total.remainder;
        const uint32_t remainderCount = --cellOf.remainder;
        deltaA += static_cast<uint32_t>(steps[remainderCount + 1]) - steps[remainderTotal + 1];
        remainderCost += deltaA;

        // The byte joins the prefix: its count cell c becomes c + 1 (from
        // class 31 the next cell is the high-part sum, and the count starts
        // again in class 0).
        c = cellOf.prefix;
        const uint32_t cell = c & 31;
        --rc.count[cell];
        ++rc.count[cell + 1];
        uint32_t deltaB = static_cast<uint32_t>(steps[rc.count[cell] + 1]) - steps[rc.count[cell + 1]];
        if (cell == 31) {
            ++rc.total;
            ++rc.count[0];
            deltaB += static_cast<uint32_t>(steps[rc.total]) - steps[rc.count[0]];
        }
        const uint32_t prefixTotal = ++row.total.prefix;
        const uint32_t prefixCount = ++cellOf.prefix;
        deltaB += static_cast<uint32_t>(steps[prefixTotal]) - steps[prefixCount];
        prefixCost += deltaB;

        if (prefixCost + remainderCost < best) {  // a tie keeps the earlier cut
            best = prefixCost + remainderCost;
            cut = i;
            bestRemainderCost = remainderCost;
        }
        context = nextContext(context, ch);
    }
    result = ScanBest{best, cut, bestRemainderCost};
}

// The part of a side's scan cost that its counts determine: over the rows,
// stepSum(total) minus stepSum of each count, and the same over the class
// histogram.
uint32_t classStepCost(const CostTable& costs, const CountRow& classes) {
    uint32_t sum = stepSum(costs, classes.total);
    for (int j = 0; j <= kHighCell; ++j)
        sum -= stepSum(costs, classes.count[j]);
    return sum;
}

void startClasses(CountRow& classes) {
    std::memset(&classes, 0, sizeof(classes));
}

void finishClasses(CountRow& classes, uint32_t high) {
    classes.count[kHighCell] = high;
    classes.total = kCountCells + high;  // the sum of the 33 cells
}

}  // namespace

struct CutScan::Block {
    CountTable* counts = nullptr;  // the block's counts; for a scan, the counts in front of the block
    ScanTable* scan = nullptr;
    CountRow remainderClasses;
    CountRow prefixClasses;
    ScanBest result;
    Block() : counts(newCountTable()), scan(new ScanTable) {}
    ~Block() {
        deleteCountTable(counts);
        delete scan;
    }
};

CutScan::CutScan(const SegmentSearch& search) : search_(search) { blocks_.push_back(new Block); }

CutScan::~CutScan() {
    for (Block* block : blocks_)
        delete block;
}

size_t CutScan::blocksFor(uint32_t length) const {
    if (search_.pool == nullptr || search_.pool->isSerial())
        return 1;
    size_t blocks = length / search_.shortestScanBlock;
    if (blocks > search_.pool->threads())
        blocks = search_.pool->threads();
    if (blocks > kMostBlocks)
        blocks = kMostBlocks;
    return blocks < 1 ? 1 : blocks;
}

void CutScan::runOnWorkers(size_t count, void (CutScan::*job)(size_t)) {
    while (blocks_.size() < count)
        blocks_.push_back(new Block);
    // Block 0 runs here; the waiter helps with the others that are still queued.
    JobGroup group(search_.pool, JobGroup::Level::inner, JobGroup::Waiter::helps);
    for (size_t k = 1; k < count; ++k)
        group.submit([this, job, k](const std::atomic<bool>&) { (this->*job)(k); });
    (this->*job)(0);
    group.wait();
}

void CutScan::countBlock(size_t k) {
    CountTable* table = blocks_[k]->counts;
    clearCountTable(table);
    const uint32_t first = static_cast<uint32_t>(k) * blockLength_;
    const uint32_t end = first + blockLength_ < countedLength_ ? first + blockLength_ : countedLength_;
    const uint8_t* data = search_.data;
    uint32_t context = contextBefore(data, countedStart_ + first);
    for (uint32_t i = countedStart_ + first; i < countedStart_ + end; ++i) {
        const uint32_t ch = data[i];
        ++table->rows[context].count[ch];
        context = nextContext(context, ch);
    }
}

void CutScan::countPiece(const Segment* piece, CountTable* whole) {
    counted_ = nullptr;
    const size_t blocks = blocksFor(piece->length);
    if (blocks < 2) {
        countContexts(search_.data, piece, whole);
        return;
    }
    countedStart_ = piece->start;
    countedLength_ = piece->length;
    countedBlocks_ = blocks;
    blockLength_ = static_cast<uint32_t>((static_cast<uint64_t>(piece->length) + blocks - 1) / blocks);
    runOnWorkers(blocks, &CutScan::countBlock);
    for (int a = 0; a < 256; ++a) {
        uint32_t* sum = whole->rows[a].count;
        for (size_t k = 0; k < blocks; ++k) {
            const uint32_t* part = blocks_[k]->counts->rows[a].count;
            for (int ch = 0; ch < 256; ++ch)
                sum[ch] += part[ch];
        }
    }
    counted_ = piece;
}

uint32_t CutScan::startFrom(Block& block, const CountTable* prefix, uint32_t& prefixCost) const {
    // Both sides as the scan has them once the counts in `prefix` have moved.
    const CostTable& costs = search_.costs;
    CountRow& lc = block.remainderClasses;
    CountRow& rc = block.prefixClasses;
    startClasses(lc);
    startClasses(rc);
    uint32_t remainderHigh = 0;
    uint32_t prefixHigh = 0;
    uint32_t remainderSteps = 0;
    uint32_t prefixSteps = 0;
    for (int a = 0; a < 256; ++a) {
        const CountRow& wholeRow = whole_->rows[a];
        const uint32_t* before = prefix->rows[a].count;
        ScanRow& cells = block.scan->rows[a];
        uint32_t prefixTotal = 0;
        for (int ch = 0; ch < 256; ++ch) {
            const uint32_t moved = before[ch];
            const uint32_t remainder = wholeRow.count[ch] - moved;
            cells.count[ch] = ScanCell{remainder, moved};
            prefixTotal += moved;
            ++lc.count[remainder & 31];
            remainderHigh += remainder >> 5;
            ++rc.count[moved & 31];
            prefixHigh += moved >> 5;
            remainderSteps -= stepSum(costs, remainder);
            prefixSteps -= stepSum(costs, moved);
        }
        const uint32_t remainderTotal = wholeRow.total - prefixTotal;
        cells.total = ScanCell{remainderTotal, prefixTotal};
        remainderSteps += stepSum(costs, remainderTotal);
        prefixSteps += stepSum(costs, prefixTotal);
    }
    finishClasses(lc, remainderHigh);
    finishClasses(rc, prefixHigh);
    remainderSteps += classStepCost(costs, lc);
    prefixSteps += classStepCost(costs, rc);
    // The empty prefix's step cost is 0, the whole remainder's wholeStepCost_.
    prefixCost = costs.overhead + prefixSteps;
    return wholeCost_ + remainderSteps - wholeStepCost_;
}

void CutScan::scanFrom(Block& block, const CountTable* prefix, uint32_t firstStep, uint32_t endStep) {
    block.result = ScanBest{wholeCost_, 0, 0};
    if (firstStep >= endStep)
        return;
    uint32_t prefixCost = 0;
    const uint32_t remainderCost = startFrom(block, prefix, prefixCost);
    const uint32_t context = contextBefore(search_.data, pieceStart_ + firstStep - 1);
    scanSteps(search_.costs.steps.data(), block.scan, block.remainderClasses, block.prefixClasses, prefixCost,
              remainderCost, context, search_.data + pieceStart_, firstStep, endStep, block.result);
}

void CutScan::scanBlock(size_t k) {
    const uint32_t firstStep = static_cast<uint32_t>(k) * blockLength_ + 1;
    const uint32_t endStep = firstStep + blockLength_ < endStep_ ? firstStep + blockLength_ : endStep_;
    scanFrom(*blocks_[k], blocks_[k]->counts, firstStep, endStep);
}

void CutScan::beginPiece(const Segment* piece, const CountTable* whole, const CountRow& wholeClasses,
                         uint32_t wholeCost) {
    const CostTable& costs = search_.costs;
    uint32_t wholeSteps = classStepCost(costs, wholeClasses);
    for (const CountRow& row : whole->rows) {
        wholeSteps += stepSum(costs, row.total);
        for (const uint32_t c : row.count)
            wholeSteps -= stepSum(costs, c);
    }
    whole_ = whole;
    wholeCost_ = wholeCost;
    wholeStepCost_ = wholeSteps;
    pieceStart_ = piece->start;
    endStep_ = piece->length > 91 ? piece->length - 91 : 0;
}

uint32_t CutScan::costAfter(const CountTable* prefix) {
    uint32_t prefixCost = 0;
    const uint32_t remainderCost = startFrom(*blocks_[0], prefix, prefixCost);
    return prefixCost + remainderCost;
}

CutChoice CutScan::cheapestCutBetween(const CountTable* prefix, uint32_t firstStep, uint32_t endStep) {
    if (endStep > endStep_)
        endStep = endStep_;
    scanFrom(*blocks_[0], prefix, firstStep, endStep);
    return CutChoice{blocks_[0]->result.cut, blocks_[0]->result.remainderCost};
}

CutChoice CutScan::cheapestCut(const Segment* piece, const CountTable* whole, const CountRow& wholeClasses,
                               uint32_t wholeCost) {
    if (piece->length < kShortestCutPiece)
        return CutChoice{};
    const CostTable& costs = search_.costs;
    endStep_ = piece->length - 91;
    if (counted_ == piece && countedStart_ == piece->start && countedLength_ == piece->length) {
        // The blocks' counts become the counts in front of each block.
        for (int a = 0; a < 256; ++a) {
            for (int ch = 0; ch < 256; ++ch) {
                uint32_t before = 0;
                for (size_t k = 0; k < countedBlocks_; ++k) {
                    uint32_t& cell = blocks_[k]->counts->rows[a].count[ch];
                    const uint32_t own = cell;
                    cell = before;
                    before += own;
                }
            }
        }
        beginPiece(piece, whole, wholeClasses, wholeCost);
        runOnWorkers(countedBlocks_, &CutScan::scanBlock);
        counted_ = nullptr;
        ScanBest best{wholeCost, 0, 0};
        for (size_t k = 0; k < countedBlocks_; ++k) {
            const ScanBest& found = blocks_[k]->result;
            if (found.cut != 0 && found.best < best.best)
                best = found;
        }
        return CutChoice{best.cut, best.remainderCost};
    }

    // One block from the start: the remainder holds the whole piece.
    Block& block = *blocks_[0];
    for (int a = 0; a < 256; ++a) {
        const CountRow& row = whole->rows[a];
        ScanRow& cells = block.scan->rows[a];
        cells.total = ScanCell{row.total, 0};
        for (int ch = 0; ch < 256; ++ch)
            cells.count[ch] = ScanCell{row.count[ch], 0};
    }
    block.remainderClasses = wholeClasses;
    CountRow& rc = block.prefixClasses;
    startClasses(rc);
    rc.total = kCountCells;
    rc.count[0] = kCountCells;  // every count cell of the empty prefix is 0
    ScanBest best{wholeCost, 0, 0};
    scanSteps(costs.steps.data(), block.scan, block.remainderClasses, rc, costs.overhead, wholeCost,
              contextBefore(search_.data, piece->start), search_.data + piece->start, 1, endStep_, best);
    return CutChoice{best.cut, best.remainderCost};
}
