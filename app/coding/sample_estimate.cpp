// Taking samples of an entry's data and coding stream lists for their size.
#include "app/coding/sample_estimate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/coding/stream_list.h"
#include "app/run/live_progress.h"
#include "base/stream_buffer.h"
#include "tricks/coding_context.h"

namespace {

// Chunks start at multiples of this many bytes when they are at least as
// long; a sample is taken in about kChunks of them.
constexpr uint64_t kAlignment = 4096;
constexpr uint64_t kChunks = 8;

StreamBuffer* copyOfRange(const StreamBuffer& source, uint64_t from, uint64_t length) {
    StreamBuffer* copy = new StreamBuffer(0, source.maxOrder, nullptr);
    copy->reset(static_cast<int32_t>(length));
    copy->variant = source.variant;
    if (length > 0)
        std::memcpy(copy->begin(), source.begin() + from, static_cast<size_t>(length));
    return copy;
}

}  // namespace

double sampleShare(uint64_t length) {
    if (length <= kWholeSample)
        return 1.0;
    const double least = length > kLargeData ? 1.0 / 16 : 1.0 / 8;
    return std::max(least, static_cast<double>(kWholeSample) / static_cast<double>(length));
}

StreamBuffer* sampleData(const StreamBuffer& data, double share) {
    const uint64_t length = static_cast<uint64_t>(data.capacity);
    const uint64_t sample = std::min(length, static_cast<uint64_t>(static_cast<double>(length) * share + 0.5));
    if (share >= 1.0 || sample >= length)
        return copyOfRange(data, 0, length);
    if (sample < kAlignment)
        return copyOfRange(data, 0, sample);
    const uint64_t chunk = std::max(kAlignment, sample / kChunks / kAlignment * kAlignment);
    const uint64_t chunks = sample / chunk;
    StreamBuffer* copy = copyOfRange(data, 0, chunks * chunk);
    for (uint64_t k = 0; k < chunks; ++k) {
        uint64_t from = chunks > 1 ? k * (length - chunk) / (chunks - 1) : 0;
        from = std::min(from / kAlignment * kAlignment, length - chunk);
        std::memcpy(copy->begin() + k * chunk, data.begin() + from, static_cast<size_t>(chunk));
    }
    return copy;
}

uint64_t codedListSize(CodingContext& context, const StreamBuffer* list) {
    MarksOnLine unshown(nullptr, context.progress);
    CodingContext own = context;
    own.line = nullptr;
    own.progress = &unshown;
    own.pool = nullptr;
    uint64_t size = 0;
    std::vector<uint8_t> coded;
    for (const StreamBuffer* stream = list; stream != nullptr; stream = stream->next) {
        coded.clear();
        // The coder consumes (and destroys) the copy and any match-length stream it adds.
        encodeStreamList(own, copyOfRange(*stream, 0, static_cast<uint64_t>(stream->capacity)), coded);
        size += coded.size();
    }
    return size;
}
