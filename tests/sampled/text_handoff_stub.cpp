// TEMPORARY, test programs only: stands in for the text trick until its encoder and decoder are committed.
// It codes the text as one plain stream; remove this file when tricks/text/text_trick.cpp exists.
#include "tricks/text/text_trick.h"

#include "app/stream_buffer.h"
#include "engine/stream_coder.h"

const char* encodeText(const char* text, StreamBuffer*& list) {
    (void)list;
    return text;
}

StreamBuffer* decodeText(FILE* archive) {
    StreamBuffer* data = new StreamBuffer(0x400000, 128, nullptr);
    decodeStream(data, archive);
    return data;
}
