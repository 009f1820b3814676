// The trick chain: the trick number in the header stream and the dispatch through the trick table.
#include "tricks/trick_chain.h"

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tricks/coding_context.h"
#include "tricks/trick_table.h"
#include "tricks/trick_text.h"

namespace {

// The same words for a trick asked for and one read from an archive; the
// second is damage, the first a mistake on the command line.
[[noreturn]] void failUnknownTrick(int trick, bool inArchive) {
    if (inArchive)
        fatalError<ErrorText::unknownTrickInArchive>(trick, availableTrickList().c_str());
    fatalError<ErrorText::unknownTrick>(trick, availableTrickList().c_str());
}

const TrickRecord& knownTrick(int trick, bool inArchive) {
    const TrickRecord* record = findTrick(trick);
    if (record == nullptr)
        failUnknownTrick(trick, inArchive);
    return *record;
}

const char* encodeWith(CodingContext& context, int trick, const char* text, StreamBuffer*& list) {
    const TrickRecord& record = knownTrick(trick, false);
    if (record.encode == nullptr)
        return text;
    return record.encode(context, text, list, trickChainCalls());
}

StreamBuffer* decodeWith(CodingContext& context, int trick, FILE* archive) {
    return knownTrick(trick, true).decode(context, archive, trickChainCalls());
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
        fatalError<ErrorText::noTrickNumber>();
    return decodeWith(context, trick, archive);
}
