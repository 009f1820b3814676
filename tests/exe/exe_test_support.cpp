// Helpers of the executable-trick tests: filters over bytes, split streams, rebuilding without the engine.
#include "tests/exe/exe_test_support.h"

#include <cstring>

#include "base/stream_buffer.h"
#include "tricks/exe/branch_model.h"
#include "tricks/exe/instruction_split.h"

namespace {

Bytes writtenBytes(const StreamBuffer* s) { return Bytes(s->begin(), s->cursor); }

}  // namespace

// The filter reads through a pointer into the member copy, so the caller's bytes may be a
// temporary. The copy must keep its size and place while the filter is in use.
EncodingFilter::EncodingFilter(const Bytes& bytes, int mode) : data(bytes) {
    initFilter(filter, mode == 4 ? 1 : 0, static_cast<uint32_t>(data.size()));
    filter.start = data.data();
}

EncodingFilter::~EncodingFilter() { releaseFilter(filter, false); }

// Numbers start at 1. The two branch streams are read from the branch model, which writes them,
// and the others from the filter's array at number - 1.
Bytes EncodingFilter::stream(int number) const {
    if (number == kLongBranchStream)
        return writtenBytes(filter.branchModel->longStream);
    if (number == kShortBranchStream)
        return writtenBytes(filter.branchModel->shortStream);
    return writtenBytes(filter.streams[number - 1]);
}

std::vector<Bytes> EncodingFilter::allStreams() const {
    std::vector<Bytes> all;
    for (int n = 1; n <= kExeStreamCount; ++n)
        all.push_back(stream(n));
    return all;
}

SplitResult splitWhole(const Bytes& data, int mode) {
    SplitResult result;
    EncodingFilter e(data, mode);
    CodeScan scan;
    result.accepted = scanCode(e.filter, scan);
    result.regions = scan.regions;
    splitInstructions(e.filter, scan.regions);
    // Branches still waiting in the queue get their codes only here, so the flush comes before
    // both the branch test and the copying of the streams.
    flushBranches(*e.filter.branchModel);
    result.passedBranchTest = passesBranchTest(*e.filter.branchModel);
    result.streams = e.allStreams();
    return result;
}

std::vector<Bytes> splitWithRegions(const Bytes& data, int mode, const std::vector<DataRegion>& regions) {
    EncodingFilter e(data, mode);
    splitInstructions(e.filter, regions);
    flushBranches(*e.filter.branchModel);
    return e.allStreams();
}

// Sets up a decoding filter by hand, points its cursors at the given streams and runs the
// instruction and branch steps. The list must hold all 22 streams, empty ones included, and
// outlive the call, since the cursors point straight into it.
Bytes restoreFromStreams(const std::vector<Bytes>& streams, int mode, uint32_t length) {
    ExeFilter filter;
    initFilter(filter, mode == 4 ? 1 : 0, length, true);
    for (int k = 0; k < kExeStreamCount; ++k) {
        filter.readCursors[k].cursor = streams[k].data();
        filter.readCursors[k].end = streams[k].data() + streams[k].size();
    }
    // The buffer has 32 spare bytes past the length, and the output limit includes them. They are
    // cut off before the result is returned.
    Bytes output(length + 32u, 0);
    filter.start = filter.output = output.data();
    filter.outputLimit = length + 32u;
    BranchModel& branches = *filter.branchModel;
    branches.decoding = true;
    // The model shares these two cursors with the filter rather than copying them, so both see the
    // same read position.
    branches.longCursor = &filter.cursor(kLongBranchStream);
    branches.shortCursor = &filter.cursor(kShortBranchStream);
    branches.output = output.data();
    // Releases the filter when damage throws out of the steps below, as well as on a normal
    // return.
    struct Release {
        ExeFilter& f;
        ~Release() { releaseFilter(f, false); }
    } release{filter};
    restoreInstructions(filter);
    // Resolves the branches still queued at the end, while the model's output pointer refers to
    // the full buffer.
    flushBranches(branches);
    output.resize(length);
    return output;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Zero repeats give an empty result; a unit of 3 bytes taken 40 times gives 120.
Bytes repeatBytes(const Bytes& unit, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; ++i)
        all.insert(all.end(), unit.begin(), unit.end());
    return all;
}
