// The trick chain: the trick number in the header stream and the dispatch to each trick.
#include "tricks/trick_chain.h"

#include <cstdlib>

#include "app/fatal_error.h"
#include "app/process_state.h"
#include "app/stream_buffer.h"
#include "engine/stream_coder.h"

void encodeTrickChain(const char* trickText, StreamBuffer*& list) {
    int trick = 0;
    const char* position = trickText;
    if (trickText != nullptr && list->capacity != 0) {
        trick = std::atoi(trickText);
        if (*position != '\0')
            ++position;
    }
    g_headerStream->putByte(trick & 0xFF);
    switch (trick) {
    case 0:
        return;
    default:
        fatalError("unknown trick");
    }
}

StreamBuffer* decodeTrickChain(FILE* archive) {
    const int trick = g_headerStream->getByte();
    switch (trick) {
    case 0: {
        StreamBuffer* data = new StreamBuffer(0x400000, 128, nullptr);
        decodeStream(data, archive);
        return data;
    }
    default:
        fatalError("unknown trick");
    }
}
