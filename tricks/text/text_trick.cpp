// The text trick's stage chain: the stages run in their order on encoding and are undone in reverse.
#include "tricks/text/text_trick.h"

#include <memory>

#include "base/stream_buffer.h"
#include "base/trick_parameter.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/text/case_coding.h"
#include "tricks/text/line_unwrapping.h"
#include "tricks/text/punctuation_spacing.h"
#include "tricks/text/space_runs.h"
#include "tricks/text/text_analysis.h"
#include "tricks/text/word_coding.h"

namespace {

// Word coding against record 1 of the dictionary file (read once per run);
// the entry's context says which file and learns which one was taken.
StreamBuffer* runWordCoding(CodingContext& context, StreamBuffer* head, bool encode) {
    const std::shared_ptr<const WordDictionary> dictionary = loadChosenDictionary(context.dictionary);
    return encode ? encodeWords(*dictionary, head, context.modelOrder) : decodeWords(*dictionary, head);
}

// Undoes one stage: `held` owns the stage's input until the stage has
// replaced it (the stage destroys it then), and its output afterwards; a
// stage that stops on damage leaves its input in `held`, destroyed with it.
template <class Stage>
void undoStage(std::unique_ptr<StreamBuffer>& held, Stage stage) {
    StreamBuffer* output = stage(held.get());
    held.release();
    held.reset(output);
}

}  // namespace

const char* encodeText(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls&) {
    initTextTables();
    const char* position = text != nullptr ? text : "";
    int flags = static_cast<int>(parseTrickParameter(position, kTextFlagRange));
    LineState state;
    // Each stage destroys the buffer it replaces: `list` names the current
    // head after every stage, so that a fatal error in a later stage (a
    // dictionary that cannot be read) leaves the caller a list it can free.
    analyseText(context, state, flags, list);
    if ((flags & kTextLines) != 0)
        list = unwrapLines(state, list);
    if ((flags & kTextSpaceRuns) != 0)
        list = packSpaceRuns(list);
    if ((flags & kTextPunctuation) != 0)
        list = spacePunctuation(list);
    if ((flags & kTextCaseWords) != 0)
        list = encodeCase(list);
    if ((flags & kTextCaseWords) >= 2)
        list = runWordCoding(context, list, true);
    if ((flags & kTextCaseWords) == 3)
        list->variant = 31 - (flags >> 5);  // 31 without, 30 with the latin bit
    return position;
}

int64_t textStreamCeiling(int64_t restoredLength) { return 12 * restoredLength + 16; }

StreamBuffer* decodeText(CodingContext& context, FILE* archive, const ChainCalls&) {
    initTextTables();
    LineState state;
    int flags = 0;
    analyseText(context, state, flags, nullptr);
    std::unique_ptr<StreamBuffer> restored(new StreamBuffer(0x400000, 128, nullptr));
    // The main stream of L bytes of text: unwrapping and space runs never
    // lengthen it; punctuation spacing adds one space per run of two or more
    // punctuation bytes (at most 1.5 L + 1); case coding at most doubles it
    // (a marker or an escape per byte); word coding writes a word of n bytes
    // as a code of 1, 2 or 4 bytes or as n + 2 literal bytes, at most 4 n.
    // Together at most 12 L + 8. Every buffer the stages are undone into is
    // one of those encoder stages' outputs, so that ceiling holds for them
    // too: each stage's output takes the ceiling of its input.
    if (context.decodeLength >= 0)
        setCeiling(restored.get(), textStreamCeiling(context.decodeLength));
    decodeStream(context, restored.get(), archive);
    if ((flags & kTextCaseWords) != 0) {
        if ((flags & kTextCaseWords) >= 2)
            undoStage(restored, [&](StreamBuffer* in) { return runWordCoding(context, in, false); });
        undoStage(restored, decodeCase);
    }
    if ((flags & kTextPunctuation) != 0)
        undoStage(restored, unspacePunctuation);
    if ((flags & kTextSpaceRuns) != 0)
        undoStage(restored, [&](StreamBuffer* in) { return unpackSpaceRuns(context, in, archive); });
    if ((flags & kTextLines) != 0)
        undoStage(restored, [&](StreamBuffer* in) { return rewrapLines(context, state, in, archive); });
    return restored.release();
}
