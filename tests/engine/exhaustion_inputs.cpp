// Inputs and the checked round trip for the memory exhaustion tests.
#include "tests/engine/exhaustion_inputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/stream_buffer.h"
#include "engine/context_model.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"

// Builds large, repeatable inputs and takes them through the coder with little model memory. The
// generators return byte vectors, which the round trip codes into a temporary file, decodes with
// the same shared engine and context, and compares. Standard output is captured around each pass,
// because the progress marks printed there show whether the stream pruned. The pruning count read
// after encoding is what both sets of marks are held against, and the caller gets it back.
Bytes concatenatedCorpus(size_t length) {
    Bytes all;
    for (const std::string& name : corpusFiles()) {
        const Bytes part = corpusBytes(name);
        all.insert(all.end(), part.begin(), part.end());
    }
    Bytes data;
    data.reserve(length);
    // With no corpus bytes the result could not grow, so an empty corpus ends the loop at once.
    // The last round copies just the bytes still wanted.
    while (!all.empty() && data.size() < length)
        data.insert(data.end(), all.begin(), all.begin() + static_cast<long>(std::min(all.size(), length - data.size())));
    return data;
}

namespace {

// A linear congruential generator modulo 2^32, so that a seed gives the same input on every run
// and platform.
struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped and values stay below 2^24.
        return s >> 8;
    }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t below(uint32_t n) { return next() % n; }
};

}  // namespace

Bytes mixedData(size_t length, uint32_t seed) {
    Lcg rng{seed};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        const uint32_t n = 2 + rng.below(8);
        for (uint32_t k = 0; k < n; ++k)
            w.push_back(static_cast<char>('a' + rng.below(26)));
        words.push_back(w);
    }
    Bytes data;
    // The last piece may overshoot the length. The longest piece is a repeat of at most 60999
    // bytes, so this room covers it without a reallocation.
    data.reserve(length + 70000);
    while (data.size() < length) {
        switch (rng.below(5)) {
        case 0:
        case 1: {  // prose from a skewed vocabulary
            const uint32_t count = 50 + rng.below(2000);
            for (uint32_t i = 0; i < count; ++i) {
                // The inner draw picks a bound from 1 to 3000 and the outer draw an index below
                // it, so words near the front come up far more often.
                const std::string& w = words[rng.below(1 + rng.below(3000))];
                data.insert(data.end(), w.begin(), w.end());
                data.push_back(rng.below(12) == 0 ? '\n' : ' ');
            }
            break;
        }
        case 2: {  // a numeric table
            const uint32_t rows = 20 + rng.below(400);
            uint32_t a = rng.below(100000);
            for (uint32_t i = 0; i < rows; ++i) {
                a += rng.below(50);
                const std::string line = std::to_string(a) + ";" + std::to_string(rng.below(1000)) + ";" +
                                         std::to_string(i * 3) + "\r\n";
                data.insert(data.end(), line.begin(), line.end());
            }
            break;
        }
        case 3: {  // binary noise with a little structure
            const uint32_t n = 256 + rng.below(8000);
            for (uint32_t i = 0; i < n; ++i)
                data.push_back(static_cast<uint8_t>(i % 4 == 0 ? rng.below(16) : rng.next()));
            break;
        }
        default: {  // a long repeat of something seen before
            // A repeat is at most 60999 bytes, so past 100000 the subtraction below stays
            // positive. Before that the round adds nothing and the loop draws again.
            if (data.size() > 100000) {
                const size_t n = 1000 + rng.below(60000);
                const size_t from = rng.next() % (data.size() - n);
                data.insert(data.end(), data.begin() + static_cast<long>(from),
                            data.begin() + static_cast<long>(from + n));
            }
            break;
        }
        }
    }
    data.resize(length);
    return data;
}

Bytes noisyCorpus(size_t length, uint32_t seed) {
    Bytes data = concatenatedCorpus(length);
    Lcg rng{seed};
    for (size_t i = 0; i < data.size(); i += 2)
        data[i] = static_cast<uint8_t>(rng.next());
    return data;
}

namespace {

// The marks of the first stream in `marks`: rounds '.' until the first pruning,
// ',' after it, and the end mark '\\' when the stream pruned, '|' otherwise.
void expectMarksOfPrunedStream(const std::string& marks, bool pruned) {
    // The first end mark closes the first stream, which leaves out the marks of a match-length
    // stream coded behind it.
    const size_t end = marks.find_first_of("|\\");
    ASSERT_NE(end, std::string::npos) << marks;
    const std::string rounds = marks.substr(0, end);
    const size_t firstComma = rounds.find(',');
    if (firstComma != std::string::npos) {
        EXPECT_EQ(rounds.find('.', firstComma), std::string::npos) << marks;
    }
    EXPECT_EQ(marks[end], pruned ? '\\' : '|') << marks;
}

}  // namespace

uint32_t expectRestoredUnderPressure(const Bytes& data, unsigned megabytes, int order) {
    prepareEngine(megabytes, order);
    testing::internal::CaptureStdout();
    StreamBuffer* buffer = bufferFromBytes(data);
    FILE* archive = std::tmpfile();
    encodeStreamToFile(archive, buffer);
    // Read here so that coding the match-length stream behind cannot affect the figure.
    const uint32_t encoderPrunings = testEngine().pruneCount();
    // A match-length stream inserted by the pre-pass is coded right behind.
    for (StreamBuffer* rest = buffer->next; rest != nullptr; rest = rest->next)
        encodeStreamToFile(archive, rest);
    delete buffer;
    const long length = std::ftell(archive);
    std::fflush(stdout);
    expectMarksOfPrunedStream(testing::internal::GetCapturedStdout(), encoderPrunings != 0);
    std::rewind(archive);
    testing::internal::CaptureStdout();
    StreamBuffer* out = new StreamBuffer(0, 128, nullptr);
    decodeStream(testContext(), out, archive);
    std::fflush(stdout);
    // The decoder's marks are compared with the encoder's count, so both sides must agree on
    // whether the stream pruned.
    expectMarksOfPrunedStream(testing::internal::GetCapturedStdout(), encoderPrunings != 0);
    EXPECT_EQ(std::ftell(archive), length);
    EXPECT_EQ(static_cast<size_t>(out->capacity), data.size());
    EXPECT_TRUE(bytesFromBuffer(out) == data) << "restored bytes differ";
    delete out;
    std::fclose(archive);
    return encoderPrunings;
}
