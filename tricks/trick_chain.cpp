// The trick chain: the trick number in the header stream and the dispatch to each trick.
#include "tricks/trick_chain.h"

#include <cstdint>
#include <memory>

#include "base/fatal_error.h"
#include "engine/coding_context.h"
#include "engine/decode_ceiling.h"
#include "base/stream_buffer.h"
#include "engine/stream_coder.h"
#include "tricks/exe/exe_trick.h"
#include "tricks/record_reversal.h"
#include "tricks/sampled/sampled_trick.h"
#include "tricks/segmentation/segmentation_trick.h"
#include "tricks/text/text_trick.h"

namespace {

// Trick numbers as they stand in the header stream.
enum TrickNumber {
    kTrickNone = 0,
    kTrickSegmentation = 1,
    kTrickText = 2,
    kTrickExecutable = 3,
    kTrickSampled = 4,
    kTrickRecordReversal = 5,
};

// The decimal number at the start of a trick text, read like atoi: leading
// white space skipped, an optional sign, digits up to the first non-digit, 0
// without digits. A number beyond the int range saturates (so it is an
// unknown trick) instead of wrapping into a valid one such as 4294967300 -> 4.
int readTrickNumber(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value <= INT32_MAX)
            value = value * 10 + (*text - '0');
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

}  // namespace

const std::vector<int>& autoTrickCandidates() {
    static const std::vector<int> candidates = {kTrickNone, kTrickText, kTrickSampled, kTrickRecordReversal,
                                                  kTrickExecutable, kTrickSegmentation};
    return candidates;
}

// Every trick number that the dispatch below codes and decodes.
const std::vector<int>& availableTricks() {
    static const std::vector<int> tricks = {kTrickNone,       kTrickSegmentation, kTrickText,
                                            kTrickExecutable, kTrickSampled,      kTrickRecordReversal};
    return tricks;
}

std::string availableTrickList() {
    std::string list;
    for (int trick : availableTricks())
        list += (list.empty() ? "" : ", ") + std::to_string(trick);
    return list;
}

void encodeTrickChain(CodingContext& context, const char* trickText, StreamBuffer*& list) {
    int trick = kTrickNone;
    const char* position = trickText;
    if (trickText != nullptr && list->capacity != 0) {
        trick = readTrickNumber(trickText);
        if (*position != '\0')
            ++position;
    }
    context.header->putByte(trick & 0xFF);
    switch (trick) {
    case kTrickNone:
        return;
    case kTrickText:
        encodeText(context, position, list);
        return;
    case kTrickSampled:
        encodeSampled(context, position, list);
        return;
    case kTrickExecutable:
        encodeExe(context, position, list);
        return;
    case kTrickRecordReversal:
        encodeRecordReversal(context, position, list);
        return;
    case kTrickSegmentation:
        encodeSegmentation(context, position, list);
        return;
    default:
        fatalError("unknown trick %d (valid: %s)", trick, availableTrickList().c_str());
    }
}

StreamBuffer* decodeTrickChain(CodingContext& context, FILE* archive) {
    const int trick = context.header->getByte();
    switch (trick) {
    case kTrickNone: {
        std::unique_ptr<StreamBuffer> data(new StreamBuffer(0x400000, 128, nullptr));
        // Trick 0 codes the data as they are: exactly the restored length.
        if (context.decodeLength >= 0)
            setCeiling(data.get(), context.decodeLength);
        decodeStream(context, data.get(), archive);
        return data.release();
    }
    case kTrickText:
        return decodeText(context, archive);
    case kTrickSampled:
        return decodeSampled(context, archive);
    case kTrickRecordReversal:
        return decodeRecordReversal(context, archive);
    case kTrickExecutable: {
        // Mode 2 and above: the code filter did not apply and the data went
        // through the sampled-data trick; modes 0 and 1 carry x86 streams.
        const int mode = context.header->getByte();
        if (mode < 0)
            fatalError("unknown trick (the header ends before the executable trick's mode)");
        if (mode >= 2)
            return decodeSampled(context, archive);
        const uint32_t length = context.header->getBE32();
        // The encoder records the length of the data it was given, which is
        // what this trick restores: any other length is damage, and would
        // size the output buffer beyond what the entry states.
        if (context.decodeLength >= 0 && static_cast<int64_t>(length) != context.decodeLength)
            fatalError("%s", kPastCeilingError);
        return decodeExe(context, mode, length, archive);
    }
    case kTrickSegmentation:
        return decodeSegmentation(context, archive);
    default:
        if (trick < 0)
            fatalError("unknown trick (the header ends before the trick number)");
        fatalError("unknown trick %d (valid: %s)", trick, availableTrickList().c_str());
    }
}
