// The trick chain: the trick number in the header stream and the dispatch through the trick table.
#include "tricks/trick_chain.h"

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/coding_context.h"
#include "tricks/trick_table.h"
#include "tricks/trick_text.h"

namespace {

[[noreturn]] void failUnknownTrick(int trick) {
    fatalError("unknown trick %d (valid: %s)", trick, availableTrickList().c_str());
}

const TrickRecord& knownTrick(int trick) {
    const TrickRecord* record = findTrick(trick);
    if (record == nullptr)
        failUnknownTrick(trick);
    return *record;
}

const char* encodeWith(CodingContext& context, int trick, const char* text, StreamBuffer*& list) {
    const TrickRecord& record = knownTrick(trick);
    if (record.encode == nullptr)
        return text;
    return record.encode(context, text, list, trickChainCalls());
}

StreamBuffer* decodeWith(CodingContext& context, int trick, FILE* archive) {
    return knownTrick(trick).decode(context, archive, trickChainCalls());
}

}  // namespace

const ChainCalls& trickChainCalls() {
    static const ChainCalls calls{encodeWith, decodeWith, encodeTrickChain, decodeTrickChain};
    return calls;
}

void encodeTrickChain(CodingContext& context, const char* trickText, StreamBuffer*& list) {
    TrickTextStart start{kTrickNone, trickText};
    if (trickText != nullptr && list->capacity != 0)
        start = readTrickText(trickText);
    context.header->putByte(start.number & 0xFF);
    encodeWith(context, start.number, start.parameters, list);
}

StreamBuffer* decodeTrickChain(CodingContext& context, FILE* archive) {
    const int trick = context.header->getByte();
    if (trick < 0)
        fatalError("unknown trick (the header ends before the trick number)");
    return decodeWith(context, trick, archive);
}
