// The sampled-data trick: samples replaced in place by residuals of the best of five predictor orders.
#include "tricks/sampled/sampled_trick.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "base/trick_parameter.h"
#include "engine/decode_ceiling.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"
#include "tricks/sampled/layout_detection.h"
#include "tricks/sampled/sample_predictor.h"

// The header byte: bits 0-3 the layout, bit 4 signed samples, bits 5-7 the
// prediction order 0..4. Text (8) and the tagged forms (9, 10) stand alone.
// Residuals of exact predictions are the byte 32 or the word 0x2020.

namespace {

constexpr int kOrders = 5;              // ipred[0..4]
constexpr int kPredictors = 4;          // at most four channels
constexpr int kResidualContexts = 32;   // histograms per order: previous residual's low five bits
constexpr int kTaggedLayoutShift = 5;   // tagged layouts 9, 10 = word layouts 4, 5 + 5

void initPredictors(SamplePredictor* predictors) {
    for (int c = 0; c < kPredictors; ++c)
        initSamplePredictor(&predictors[c]);
}

// Residual byte streams of orders 1..4 (order 0 goes in place into the data).
struct Candidates {
    uint8_t* block;   // 4 * length bytes
    uint8_t* out[kOrders];
};

Candidates obtainCandidates(uint8_t* data, int64_t length) {
    Candidates cand;
    const size_t bytes = static_cast<size_t>(length) * 4;
    cand.block = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
    if (cand.block == nullptr)
        fatalError<ErrorText::outOfMemory>();
    cand.out[0] = data;
    for (int k = 1; k < kOrders; ++k)
        cand.out[k] = cand.block + static_cast<size_t>(length) * static_cast<size_t>(k - 1);
    return cand;
}

// Encodes channel-interleaved byte samples (layouts 0..3) with all five orders.
void predictBytes(uint8_t* data, int64_t length, int layout, bool isSigned, const Candidates& cand,
                  Histogram* h) {
    SamplePredictor predictors[kPredictors];
    initPredictors(predictors);
    int ctx[kOrders] = {0, 0, 0, 0, 0};
    int c = 0;
    for (int64_t p = 0; p < length; ++p) {
        SamplePredictor* pr = &predictors[c];
        predictSample(pr);
        const uint8_t x = data[p];
        updateSample(pr, isSigned ? static_cast<int8_t>(x) : x);
        for (int k = kOrders - 1; k >= 0; --k) {  // order 0 last: it overwrites data[p]
            const uint8_t r = static_cast<uint8_t>(x - static_cast<uint32_t>(pr->ipred[k]) + 32u);
            cand.out[k][p] = r;
            h[kResidualContexts * k + ctx[k]].count[r] += 1;
            ctx[k] = r & 31;
        }
        if (++c > layout)
            c = 0;
    }
}

// Encodes 16-bit little-endian samples (layouts 4..7) with all five orders.
// A byte before the first word and a last byte completing no word stay as they are.
void predictWords(uint8_t* data, int64_t length, int layout, bool isSigned, const Candidates& cand,
                  Histogram* h) {
    if (length > 0)
        for (int k = 1; k < kOrders; ++k) {
            cand.out[k][0] = data[0];
            cand.out[k][length - 1] = data[length - 1];
        }
    SamplePredictor predictors[kPredictors];
    initPredictors(predictors);
    int ctx[kOrders] = {0, 0, 0, 0, 0};
    int c = 0;
    for (int64_t p = layout & 1; p < length - 1; p += 2) {
        SamplePredictor* pr = &predictors[c];
        predictSample(pr);
        const uint32_t w = data[p] + 256u * data[p + 1];
        updateSample(pr, isSigned ? static_cast<int16_t>(w) : static_cast<int32_t>(w));
        for (int k = kOrders - 1; k >= 0; --k) {
            const uint32_t r = (w - static_cast<uint32_t>(pr->ipred[k]) + 0x2020u) & 0xFFFF;
            cand.out[k][p] = static_cast<uint8_t>(r);
            cand.out[k][p + 1] = static_cast<uint8_t>(r >> 8);
            h[kResidualContexts * k + ctx[k]].count[r >> 8] += 1;
            ctx[k] = static_cast<int>(r & 31);
        }
        if (layout >= 6)
            c = 1 - c;
    }
}

// The order whose residuals cost least, each order above 0 charged a little
// more (t_k = (k - 1) * 0.001 + 1.015); the lower order wins ties.
int chooseOrder(const Histogram* h) {
    int best = 0;
    double bestCost = 0.0;
    for (int k = 0; k < kOrders; ++k) {
        double bits = 0.0;
        for (int j = 0; j < kResidualContexts; ++j)
            bits += histogramBits(h[kResidualContexts * k + j]);
        const double weight = k == 0 ? 1.0 : static_cast<double>(k - 1) * 0.001 + 1.015;
        const double cost = weight * bits;
        if (k == 0 || cost < bestCost) {
            best = k;
            bestCost = cost;
        }
    }
    return best;
}

// Rewrites the words at offset o (0 or 1) of `source` as three bytes each into
// `target`: 0xF0 | tag, then the 12-bit value low byte first. A tag-3 word after
// a tag-3 word carries the difference of the 12-bit values.
void putTaggedForm(const uint8_t* source, int64_t length, int o, StreamBuffer* target) {
    if (o == 1 && length > 0)
        target->putByte(source[0]);
    uint32_t prevTag = 0, prevValue = 0;
    int64_t p = o;
    for (; p + 1 < length; p += 2) {
        const uint32_t w = source[p] + 256u * source[p + 1];
        const uint32_t tag = w >> 12;
        const uint32_t value = w & 0xFFF;
        const uint32_t v = (tag == 3 && prevTag == 3) ? ((value - prevValue) & 0xFFF) : value;
        target->putByte(static_cast<int>(0xF0 | tag));
        target->putByte(static_cast<int>(v & 255));
        target->putByte(static_cast<int>(v >> 8));
        prevTag = tag;
        prevValue = value;
    }
    if (p < length)
        target->putByte(source[p]);
}

// Undoes putTaggedForm in place; returns the restored length.
int32_t takeTaggedForm(uint8_t* u, int32_t length, int o) {
    // An empty stream under layout 10 (only from damaged input: the encoder
    // takes layout 5 only for data of 9 bytes or more) has no byte before its
    // first word; starting at d = 1 would hand out the border byte as data.
    if (length < o)
        return length;
    int32_t s = o, d = o;
    uint32_t prevTag = 0, prevValue = 0;
    while (s < length - 2) {
        const uint32_t tag = u[s] & 15u;
        uint32_t v = u[s + 1] + 256u * u[s + 2];
        if (tag == prevTag && tag == 3)
            v = (v + prevValue) & 0xFFF;
        const uint32_t w = (tag << 12) | v;  // v above 0xFFF only in damaged data; kept to 16 bits below
        u[d] = static_cast<uint8_t>(w);
        u[d + 1] = static_cast<uint8_t>(w >> 8);
        d += 2;
        s += 3;
        prevTag = tag;
        prevValue = v;
    }
    if (s < length)
        u[d++] = u[s];
    return d;
}

void decodeBytes(uint8_t* u, int64_t length, int layout, bool isSigned, int order) {
    SamplePredictor predictors[kPredictors];
    initPredictors(predictors);
    int c = 0;
    for (int64_t p = 0; p < length; ++p) {
        SamplePredictor* pr = &predictors[c];
        predictSample(pr);
        const uint8_t x = static_cast<uint8_t>(u[p] + static_cast<uint32_t>(pr->ipred[order]) - 32u);
        u[p] = x;
        updateSample(pr, isSigned ? static_cast<int8_t>(x) : x);
        if (++c > layout)
            c = 0;
    }
}

void decodeWords(uint8_t* u, int64_t length, int layout, bool isSigned, int order) {
    SamplePredictor predictors[kPredictors];
    initPredictors(predictors);
    int c = 0;
    for (int64_t p = layout & 1; p < length - 1; p += 2) {
        SamplePredictor* pr = &predictors[c];
        predictSample(pr);
        const uint32_t r = u[p] + 256u * u[p + 1];
        const uint32_t w = (r + static_cast<uint32_t>(pr->ipred[order]) - 0x2020u) & 0xFFFF;
        u[p] = static_cast<uint8_t>(w);
        u[p + 1] = static_cast<uint8_t>(w >> 8);
        updateSample(pr, isSigned ? static_cast<int16_t>(w) : static_cast<int32_t>(w));
        if (layout >= 6)
            c = 1 - c;
    }
}

// True for every header byte that the encoder writes: layouts 0..7 with any
// sign and an order up to 4, and 8, 9, 10 with nothing else set.
bool isValidHeader(int header) {
    if (header < 0 || header > 255)
        return false;
    const int layout = header & 15;
    if (layout <= 7)
        return (header >> 5) < kOrders;
    return header == kTextLayout || header == 9 || header == 10;
}

}  // namespace

const char* encodeSampled(CodingContext& context, const char* text, StreamBuffer*& list, const ChainCalls& chain) {
    const int parameter =
        static_cast<int>(text != nullptr ? parseTrickParameter(text, kSampledModeRange) : kSampledModeRange.fallback);
    StreamBuffer* data = list;
    // The decoder restores the residuals into a buffer of order cap 128; a
    // different cap here would code a stream that it cannot decode.
    assert(data->maxOrder == 128);
    uint8_t* bytes = data->begin();
    const int64_t length = data->capacity;

    Histogram* histograms = static_cast<Histogram*>(std::malloc(sizeof(Histogram) * kLayoutHistogramCount));
    if (histograms == nullptr)
        fatalError<ErrorText::outOfMemory>();
    const LayoutChoice choice = detectLayout(bytes, length, parameter, histograms);
    if (choice.layout == kTextLayout) {
        std::free(histograms);
        context.header->putByte(kTextLayout);
        chain.encodeWith(context, kTrickText, "", list);  // empty text: every text stage is requested
        return text;
    }
    // The samples are replaced in place: a borrowed input gets its own copy first.
    data->ownStorage();
    bytes = data->begin();

    std::memset(histograms, 0, sizeof(Histogram) * kOrders * kResidualContexts);
    const Candidates cand = obtainCandidates(bytes, length);
    const int layout = choice.layout;
    int header;
    if (layout <= 3) {
        predictBytes(bytes, length, layout, choice.signed8, cand, histograms);
        const int order = chooseOrder(histograms);
        if (order > 0)
            std::memcpy(bytes, cand.out[order], static_cast<size_t>(length));
        header = layout + 16 * static_cast<int>(choice.signed8) + 32 * order;
    } else if (layout <= 5 && 3 * static_cast<int64_t>(choice.tagCount[layout & 1]) > length) {
        // Tagged 12-bit words: regroup losslessly; the output is longer, so T grows.
        std::memcpy(cand.block, bytes, static_cast<size_t>(length));
        data->cursor = data->begin();
        data->room = data->capacity;
        putTaggedForm(cand.block, length, layout & 1, data);
        data->trimAndRewind();
        header = layout + kTaggedLayoutShift;
    } else {
        const bool isSigned = choice.signed16[layout & 1];
        predictWords(bytes, length, layout, isSigned, cand, histograms);
        const int order = chooseOrder(histograms);
        if (order > 0)
            std::memcpy(bytes, cand.out[order], static_cast<size_t>(length));
        header = layout + 16 * static_cast<int>(isSigned) + 32 * order;
    }
    std::free(cand.block);
    std::free(histograms);
    data->cursor = data->begin();  // the contents changed in place; the buffer stays in reading mode
    data->room = data->capacity;
    context.header->putByte(header);
    return text;
}

int64_t sampledStreamCeiling(int64_t restoredLength) { return restoredLength + restoredLength / 2 + 2; }

StreamBuffer* decodeSampled(CodingContext& context, FILE* archive, const ChainCalls& chain) {
    const int header = context.header->getByte();
    if (!isValidHeader(header))
        fatalError<ErrorText::damagedSampledHeader>(header);
    if (header == kTextLayout)
        return chain.decodeWith(context, kTrickText, archive);

    const int layout = header & 15;
    std::unique_ptr<StreamBuffer> u(new StreamBuffer(0x400000, 128, nullptr));
    // Residuals replace the samples in place: L bytes stay L bytes; only the
    // tagged layouts need the trick's whole ceiling.
    if (context.decodeLength >= 0)
        setCeiling(u.get(), layout <= 7 ? context.decodeLength : sampledStreamCeiling(context.decodeLength));
    decodeStream(context, u.get(), archive);
    const bool isSigned = ((header >> 4) & 1) != 0;
    const int order = header >> 5;
    uint8_t* bytes = u->begin();
    const int32_t length = u->capacity;
    if (layout <= 3) {
        decodeBytes(bytes, length, layout, isSigned, order);
    } else if (layout <= 7) {
        decodeWords(bytes, length, layout, isSigned, order);
    } else {
        const int32_t restored = takeTaggedForm(bytes, length, layout == 10 ? 1 : 0);
        u->room = length - restored;  // writing mode with `restored` bytes written
        u->cursor = bytes + restored;
        u->trimAndRewind();
    }
    return u.release();
}
