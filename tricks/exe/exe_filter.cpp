// The executable trick's per-attempt state: the 22 streams with their order caps, the branch model, the damage report.
#include "tricks/exe/exe_filter.h"

#include <cstring>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tricks/exe/branch_model.h"

namespace {

struct StreamSetting {
    int shift;      // initial capacity: length >> shift
    int maxOrder;   // order cap of the stream's model
};

// Streams 1..22 (see ExeStream and value_coder.h for what each holds).
constexpr StreamSetting kStreamSettings[kExeStreamCount] = {
    {0, 128},                                                                   // 1 instruction records
    {2, 128},                                                                   // 2 data regions
    {5, 128}, {5, 128}, {5, 128}, {5, 128}, {5, 128}, {5, 128}, {5, 128}, {5, 128},  // 3..10 8-bit displacements
    {5, 6},                                                                     // 11 byte immediates with kImmAlt
    {5, 2},                                                                     // 12 value coder 11
    {5, 2},                                                                     // 13 value coder 12
    {5, 2},                                                                     // 14 value coder 13
    {5, 12},                                                                    // 15 value coder 14
    {5, 3},                                                                     // 16 value coder 15
    {5, 2},                                                                     // 17 value coder 16
    {5, 9},                                                                     // 18 value coders 17, 18
    {5, 3},                                                                     // 19 value coder 19
    {3, 6},                                                                     // 20 escaped values
    {4, 4},                                                                     // 21 long-branch records
    {4, 12},                                                                    // 22 short-branch codes
};

constexpr uint32_t kDecodingCapacity = 0x10000;

}  // namespace

void failExeIntegrity() { fatalError<ErrorText::exeIntegrity>(); }

void initFilter(ExeFilter& filter, int shift, uint32_t length, bool forDecoding) {
    std::memset(&filter, 0, sizeof filter);
    filter.mode = 2 << shift;
    filter.length = length;
    StreamBuffer* all[kExeStreamCount];
    StreamBuffer* following = nullptr;
    for (int k = kExeStreamCount - 1; k >= 0; --k) {
        uint32_t capacity = length >> kStreamSettings[k].shift;
        if (forDecoding && capacity > kDecodingCapacity)
            capacity = kDecodingCapacity;
        all[k] = new StreamBuffer(capacity, kStreamSettings[k].maxOrder, following);
        all[k]->variant = k + 1;
        following = all[k];
    }
    for (int k = 0; k < 20; ++k)
        filter.streams[k] = all[k];
    filter.branchModel = newBranchModel(all[kLongBranchStream - 1], all[kShortBranchStream - 1]);
}

void releaseFilter(ExeFilter& filter, bool keepStreams) {
    deleteBranchModel(filter.branchModel);
    filter.branchModel = nullptr;
    if (!keepStreams)
        delete filter.streams[0];
    for (StreamBuffer*& s : filter.streams)
        s = nullptr;
}
