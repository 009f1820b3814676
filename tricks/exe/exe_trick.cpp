// The executable trick's frame: the two attempts, the fall-back, the header bytes, decoding all 22 streams before rebuilding.
#include "tricks/exe/exe_trick.h"

#include <cstring>
#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/exe/branch_model.h"
#include "tricks/exe/code_scan.h"
#include "tricks/exe/exe_filter.h"
#include "tricks/exe/instruction_split.h"

namespace {

// Mode bytes in the header stream after the trick number 3: this file alone
// writes and reads them.
constexpr int kMode16 = 0;
constexpr int kMode32 = 1;
constexpr int kModeSampled = 2;

// Room the decoder leaves past `length` for the last record's bytes (an
// instruction read up to 16 bytes past the end, with zeros).
constexpr uint32_t kSpareBytes = 32;

// The mode byte and the big-endian length of a failed attempt.
constexpr int kAttemptHeaderBytes = 5;

void withdrawHeaderBytes(StreamBuffer* header, int n) {
    header->room += n;
    header->cursor -= n;
}

// Frees a filter whatever way the decoding ends (a damaged stream throws).
struct FilterRelease {
    ExeFilter* filter;
    bool keepStreams = false;
    ~FilterRelease() {
        if (filter != nullptr)
            releaseFilter(*filter, keepStreams);
    }
};

}  // namespace

StreamBuffer* tryEncode(CodingContext& context, ExeFilter& filter, const StreamBuffer* data) {
    context.header->putBE32(filter.length);
    filter.start = data->begin();
    CodeScan scan;
    bool accepted = scanCode(filter, scan);
    if (accepted) {
        splitInstructions(filter, scan.regions);
        flushBranches(*filter.branchModel);
        accepted = passesBranchTest(*filter.branchModel);
    }
    if (!accepted) {
        withdrawHeaderBytes(context.header, kAttemptHeaderBytes);
        releaseFilter(filter, false);
        return nullptr;
    }
    StreamBuffer* list = filterStreamList(filter);
    for (StreamBuffer* s = list; s != nullptr; s = s->next)
        s->trimAndRewind();
    releaseFilter(filter, true);
    return list;
}

const char* encodeExe(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls& chain) {
    StreamBuffer* data = list;
    const uint32_t length = static_cast<uint32_t>(data->capacity);
    for (int shift = 1; shift >= 0; --shift) {
        context.header->putByte(shift == 1 ? kMode32 : kMode16);
        std::unique_ptr<ExeFilter> filter(new ExeFilter);
        initFilter(*filter, shift, length);
        StreamBuffer* streams = tryEncode(context, *filter, data);
        if (streams != nullptr) {
            list = listTakesPlaceOf(streams, data);
            return text;
        }
    }
    context.header->putByte(kModeSampled);
    chain.encodeWith(context, kTrickSampled, "", list);
    return text;
}

StreamBuffer* decodeExe(CodingContext& context, FILE* archive, const ChainCalls& chain) {
    // Mode 2 and above: the code filter did not apply and the data went
    // through the sampled-data trick; modes 0 and 1 carry x86 streams.
    const int mode = context.header->getByte();
    if (mode < 0)
        fatalError<ErrorText::noExeMode>();
    if (mode >= kModeSampled)
        return chain.decodeWith(context, kTrickSampled, archive);
    const uint32_t length = context.header->getBE32();
    // The encoder records the length of the data it was given, which is
    // what this trick restores: any other length is damage, and would
    // size the output buffer beyond what the entry states.
    if (context.decodeLength >= 0 && static_cast<int64_t>(length) != context.decodeLength)
        fatalError<ErrorText::pastCeiling>();
    return decodeExeStreams(context, mode, length, archive);
}

StreamBuffer* decodeExeStreams(CodingContext& context, int mode, uint32_t length, FILE* archive) {
    std::unique_ptr<ExeFilter> filter(new ExeFilter);
    initFilter(*filter, mode, length, true);
    FilterRelease release{filter.get()};
    StreamBuffer* stream = filterStreamList(*filter);
    for (int k = 0; k < 22; ++k, stream = stream->next) {
        decodeStream(context, stream, archive);
        filter->readCursors[k].cursor = stream->begin();
        filter->readCursors[k].end = stream->begin() + stream->capacity;
    }
    // Every two bytes of stream 1 rebuild at most 16 bytes, and every data
    // region byte comes from stream 2: a longer stated length is damage.
    const int64_t bound = 8 * static_cast<int64_t>(filter->streams[0]->capacity) + filter->streams[1]->capacity;
    if (static_cast<int64_t>(length) > bound || static_cast<int64_t>(length) + kSpareBytes > 0x7FFFFFF0)
        failExeIntegrity();

    std::unique_ptr<StreamBuffer> output(new StreamBuffer(length + kSpareBytes, 128, nullptr));
    std::memset(output->begin(), 0, length + kSpareBytes);
    filter->start = output->begin();
    filter->output = output->begin();
    filter->outputLimit = length + kSpareBytes;
    BranchModel& branches = *filter->branchModel;
    branches.decoding = true;
    branches.longCursor = &filter->cursor(21);
    branches.shortCursor = &filter->cursor(22);
    branches.output = filter->output;

    restoreInstructions(*filter);
    flushBranches(branches);

    output->room -= static_cast<int32_t>(length);
    output->cursor += length;
    output->trimAndRewind();
    return output.release();
}
