// Vector scans of long symbol arrays: masked frequency sums and the search of one symbol, with AVX2 when the processor has it.
#pragma once

#include <cstdint>

struct SymbolRecord;  // engine/context_model.h

// Arrays shorter than these are scanned one record at a time (the vector
// scans need 16 records; their set-up outweighs the gain below these). The
// search stops early, mostly within the first records of an array sorted
// by frequency, so it takes the vectors only from 64 records on: measured
// with callgrind on busybox.i386, lcet10.txt and 2 MB of gcide-8M.txt.
#ifndef NIMBOLT_MASKED_SCAN_MIN
#define NIMBOLT_MASKED_SCAN_MIN 16
#endif
#ifndef NIMBOLT_FIND_SCAN_MIN
#define NIMBOLT_FIND_SCAN_MIN 64
#endif
constexpr uint32_t kMaskedScanMin = NIMBOLT_MASKED_SCAN_MIN;
constexpr uint32_t kFindScanMin = NIMBOLT_FIND_SCAN_MIN;
constexpr uint32_t kVectorScanMin = 16;

// True when the vector scans below may be called (AVX2, checked once at run time).
bool vectorScansAvailable();
// Turns the vector scans on (where the processor has them) or off, for tests
// and measurements that compare them with the record loops; returns whether
// they are now on. Both give the same results.
bool useVectorScans(bool on);

// The 256 bits of "may be coded" (bit s set when mask[s] is 0xFF) of an
// exclusion mask whose bytes are all 0x00 or 0xFF.
void buildKeepBits(const uint8_t* mask, uint8_t* keepBits);

// Masked frequency sums of `count` >= kVectorScanMin records, by blocks of 16
// records: cumulative[b] is the sum of freq & mask[symbol] over records
// 0 .. min(16 b + 15, count - 1). Returns the sum over all records.
uint32_t maskedBlockSums(const SymbolRecord* records, uint32_t count, const uint8_t* keepBits, uint16_t* cumulative);

// The index of the first record of `symbol` among `count` >= kVectorScanMin
// records; count when there is none.
uint32_t findSymbolVector(const SymbolRecord* records, uint32_t count, uint8_t symbol);

// The masked search of the encoder over `count` >= kVectorScanMin records:
// returns the index of the first record of `symbol` (count when there is
// none, as for a negative symbol); `before` is the masked sum of the records in front of it, `all` the
// masked sum of every record.
uint32_t maskedFind(const SymbolRecord* records, uint32_t count, int symbol, const uint8_t* keepBits,
                    uint32_t& before, uint32_t& all);

// The decoder's record in block `block` of maskedBlockSums: the first record
// of that block whose running masked sum, counted from `before` (the sum in
// front of the block), exceeds `target`; `hi` is that sum. The block's own
// sum must exceed the target.
uint32_t maskedTargetInBlock(const SymbolRecord* records, uint32_t count, uint32_t block, const uint8_t* keepBits,
                             uint32_t before, uint32_t target, uint32_t& hi);
