// An entry's streams: the data streams coded first, then the header stream that states their length.
#include "app/archive/entry_streams.h"

#include <memory>

#include "app/archive/entry_trailer.h"
#include "app/coding/stream_list.h"
#include "base/stream_buffer.h"
#include "tricks/coding_context.h"

void encodeEntryStreams(CodingContext& context, StreamBuffer* list, std::vector<uint8_t>& out) {
    if (list == nullptr)
        return;
    std::unique_ptr<StreamBuffer> header(list);
    StreamBuffer* data = list->next;
    list->next = nullptr;
    // The line shows the marks in the archive's order, the header stream's
    // first: a header stream (a few hundred bytes at order 2) never fills the
    // model, so its mark is always '|'; its own marks are not shown.
    putMark(context, '|');
    std::vector<uint8_t> dataBytes;
    encodeStreamList(context, data, dataBytes);
    StreamBuffer* sealed = sealedHeaderStream(header.get(), dataBytes.size());
    if (sealed != nullptr)
        header.reset(sealed);
    CodingContext quiet = context;
    quiet.progress = nullptr;
    encodeStreamList(quiet, header.release(), out);
    out.insert(out.end(), dataBytes.begin(), dataBytes.end());
}
