// Match pre-pass: fixed vectors, direct pass-and-rebuild round trips, damaged input and stream coder round trips.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "engine/match_prepass.h"
#include "engine/match_prepass_internal.h"
#include "engine/engine.h"
#include "engine/stream_coder.h"
#include "tests/support/stream_harness.h"

namespace {

// What matchPrepass made of one input.
struct PrepassRun {
    // 0x80 when the pass rewrote the buffer, 0 when it left the contents alone.
    int result = 0;
    Bytes output;   // the buffer's contents afterwards
    Bytes lengths;  // the match-length stream (empty when none was linked)
    bool lengthStreamWellFormed = false;  // maxOrder 2, variant 127, linked in front of the old successor
};

// Runs the pass with a successor already linked, so that a test can see whether the match-length
// stream lands between the two. A scratchBytes of zero stands for the input size plus 16, which is
// enough for the whole input.
PrepassRun runPrepass(const Bytes& data, int order, uint64_t scratchBytes = 0) {
    if (scratchBytes == 0)
        scratchBytes = data.size() + 16;
    Bytes scratch(static_cast<size_t>(scratchBytes));
    StreamBuffer* buffer = bufferFromBytes(data);
    StreamBuffer* successor = new StreamBuffer(0, 7, nullptr);
    buffer->next = successor;
    const uint8_t* const storage = buffer->storage;
    PrepassRun run;
    run.result = matchPrepass(testEngine(), buffer, order, scratch.data(), scratchBytes);
    EXPECT_EQ(buffer->storage, storage) << "the contents are rewritten in place";
    EXPECT_EQ(buffer->room, buffer->capacity);
    EXPECT_EQ(buffer->cursor, buffer->begin());
    run.output = bytesFromBuffer(buffer);
    // Only a rewritten buffer gains a new neighbour; in the other case the successor must still be
    // directly behind it.
    if (run.result == 0x80) {
        StreamBuffer* lengths = buffer->next;
        run.lengths = bytesFromBuffer(lengths);
        run.lengthStreamWellFormed = lengths != successor && lengths->next == successor && lengths->maxOrder == 2 &&
                                     lengths->variant == 127 && lengths->room == lengths->capacity;
    } else {
        EXPECT_EQ(buffer->next, successor);
    }
    delete buffer;
    return run;
}


// Feeds a pre-pass output and its match-length stream (as a coded stream in `archive`)
// through matchRestore; checks that the archive was read exactly to its end.
Bytes restoreFrom(const Bytes& output, const Bytes& archiveBytes, int order, uint64_t scratchBytes = 1u << 20) {
    Bytes scratch(static_cast<size_t>(scratchBytes));
    FILE* archive = fileFromBytes(archiveBytes);
    StreamBuffer* buffer = bufferFromBytes(output);
    // Arbitrary values, set so that the checks below notice a rebuild that replaces the buffer's
    // own settings.
    buffer->maxOrder = 55;
    buffer->variant = 3;
    matchRestore(testEngine(), testContext(), buffer, archive, order, scratch.data(), scratchBytes);
    EXPECT_EQ(std::fgetc(archive), EOF);
    std::fclose(archive);
    EXPECT_EQ(buffer->room, buffer->capacity);
    EXPECT_EQ(buffer->cursor, buffer->begin());
    EXPECT_EQ(buffer->maxOrder, 55);
    EXPECT_EQ(buffer->variant, 3);
    Bytes restored = bytesFromBuffer(buffer);
    delete buffer;
    return restored;
}

// Wraps the captured length bytes as a coded stream again, since the rebuild reads them from an
// archive and not from memory.
Bytes restorePrepassed(const PrepassRun& run, int order, uint64_t scratchBytes = 1u << 20) {
    return restoreFrom(run.output, storedCodedStream(run.lengths), order, scratchBytes);
}

// Pre-pass, check that it applied, rebuild, compare.
void expectDirectRoundTrip(const Bytes& data, int order, const std::string& label) {
    const PrepassRun run = runPrepass(data, order);
    ASSERT_EQ(run.result, 0x80) << label;
    EXPECT_TRUE(run.lengthStreamWellFormed) << label;
    EXPECT_LT(run.output.size(), data.size()) << label;
    // Matching starts at offset 12, so the bytes before it must come through unchanged.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 12, run.output.begin())) << label;
    const Bytes restored = restorePrepassed(run, order, data.size() + 16);
    EXPECT_TRUE(restored == data) << label << ": restored " << restored.size() << " of " << data.size() << " bytes";
}

// Repetitive data from a seed: fresh random pieces alternate with copies of earlier
// stretches (near and far, short and long, overlapping), over a small alphabet rich in 0xB5.
Bytes repetitiveBytes(size_t n, uint32_t seed, size_t farDistance = 0) {
    const Bytes noise = randomBytes(n + 4096, seed);
    Bytes data;
    data.reserve(n);
    size_t next = 0;
    // Joins two noise bytes into a value from 0 to 65535. The high byte comes from a scattered
    // index, so neighbouring draws do not share bytes in a regular way, and both indices wrap at
    // the end of the noise.
    auto draw = [&]() { next = (next + 1) % noise.size(); return noise[next] | noise[(next * 7 + 3) % noise.size()] << 8; };
    while (data.size() < n) {
        const int kind = draw() % 4;
        // The first 64 bytes are drawn fresh whatever the kind, so that the copies have something
        // to start from.
        if (kind == 0 || data.size() < 64) {
            const size_t length = 1 + draw() % 300;
            for (size_t i = 0; i < length; ++i) {
                const uint8_t alphabet[] = {'a', 'b', 0xB5, 'c', 0xB5, ' ', 'd', 0xFF};
                // A third of the fresh bytes come from the alphabet, where 0xB5 holds two of eight
                // places, so roughly one fresh byte in twelve is a marker value.
                data.push_back(draw() % 3 == 0 ? alphabet[draw() % 8] : static_cast<uint8_t>(draw()));
            }
        } else {
            size_t distance = 1 + static_cast<size_t>(draw()) % std::min<size_t>(data.size(), 60000);
            if (farDistance != 0 && kind == 3 && data.size() > farDistance)
                distance = farDistance + draw() % 1000;
            // Kind 1 copies 4 to 123 bytes, which falls on both sides of the minimum of 105 at
            // order 12. The other kinds copy 20 to 4019 bytes.
            const size_t length = kind == 1 ? 4 + draw() % 120 : 20 + draw() % 4000;
            // A far distance can reach back past the start of the data, in which case the copy
            // begins at offset zero.
            const size_t from = data.size() - std::min(distance, data.size());
            for (size_t i = 0; i < length; ++i)
                data.push_back(data[from + i]);  // may overlap what is being appended
        }
    }
    data.resize(n);
    return data;
}

size_t countByte(const Bytes& bytes, size_t from, uint8_t value) {
    return static_cast<size_t>(std::count(bytes.begin() + static_cast<long>(from), bytes.end(), value));
}

// ---- fixed vectors ------------------------------------------------------------

TEST(MatchPrepass, HashOfOneToFiveIs158F) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // The pointer goes just past the hashed bytes. The last four form w = 0x05040302 and the four
    // one byte earlier form v = 0x04030201. Rotating w right by 17 gives 0x01810282, the sum w + 5
    // * 0x01810282 + 3 * v is 0x1892158F, and its low 17 bits are 0x158F.
    EXPECT_EQ(matchHash(bytes + 5), 0x158Fu);
    EXPECT_EQ(matchHashOfWords(0x05040302u, 0x04030201u), 0x158Fu);
}

TEST(MatchPrepass, MatchLengthBytes) {
    // The excess over the minimum length is written as one zero byte per full 254, then the
    // remainder plus one. 300 is 254 + 46, hence 0x00 and 47 = 0x2F. The closing byte thus lies
    // between 1 and 254, which keeps 0 for "254 more" and 0xFF for the escape.
    const struct { uint32_t excess; Bytes bytes; } cases[] = {
        {0, {0x01}},           {1, {0x02}},
        {253, {0xFE}},         {254, {0x00, 0x01}},
        {300, {0x00, 0x2F}},   {507, {0x00, 0xFE}},
        {508, {0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        StreamBuffer lengths(kMatchLengthCapacity, 2, nullptr);
        putMatchLength(&lengths, c.excess);
        lengths.trimAndRewind();
        EXPECT_EQ(bytesFromBuffer(&lengths), c.bytes) << "L = " << c.excess;
    }
}

TEST(MatchPrepass, MinMatchPerOrder) {
    // From order 7 the listed values follow 10 * order - 15, so 12 gives 105 and 48 gives 465. At
    // order 49 they reach 475 and stay there.
    const struct { int order; uint32_t minimum; } cases[] = {
        {2, 5}, {3, 11}, {4, 19}, {5, 44}, {6, 51}, {7, 55}, {12, 105}, {16, 145}, {48, 465}, {49, 475}, {128, 475},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minMatch(c.order), c.minimum) << "order " << c.order;
}

TEST(MatchPrepass, StreamsBelow8192BytesAreNeverPrepassed) {
    // Zeros collapse almost entirely, so it can only be the length that gets the first run
    // refused; one byte more and the pass applies.
    const PrepassRun shortRun = runPrepass(Bytes(8191, 0), 12);
    EXPECT_EQ(shortRun.result, 0);
    EXPECT_EQ(shortRun.output, Bytes(8191, 0));
    EXPECT_EQ(runPrepass(Bytes(8192, 0), 12).result, 0x80);
}

TEST(MatchPrepass, StreamLargerThanTheScratchIsNotPrepassed) {
    const Bytes zeros(20000, 0);
    // One byte of scratch too few refuses the stream, and exactly its size is enough. Zeros again
    // rule out a refusal for lack of savings.
    const PrepassRun run = runPrepass(zeros, 12, 19999);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, zeros);
    EXPECT_EQ(runPrepass(zeros, 12, 20000).result, 0x80);
}

// 8192 zeros at order 12: bytes 0..11, then one match from offset 5 (the initial table
// entry) of 8180 bytes; L = 8180 - 105 = 8075 = 31 * 254 + 201.
TEST(MatchPrepass, ZerosBecomeTwelveBytesAndOneMarker) {
    const PrepassRun run = runPrepass(Bytes(8192, 0), 12);
    ASSERT_EQ(run.result, 0x80);
    EXPECT_TRUE(run.lengthStreamWellFormed);
    Bytes expectedOutput(12, 0);
    expectedOutput.push_back(0xB5);
    EXPECT_EQ(run.output, expectedOutput);
    // The match-length stream opens with the original length in four bytes, highest first: 0x2000
    // is 8192. The length codes follow it.
    Bytes expectedLengths{0x00, 0x00, 0x20, 0x00};
    expectedLengths.insert(expectedLengths.end(), 31, 0x00);
    expectedLengths.push_back(202);
    EXPECT_EQ(run.lengths, expectedLengths);
    EXPECT_EQ(restorePrepassed(run, 12), Bytes(8192, 0));
}

// ---- direct round trips ---------------------------------------------------------

TEST(MatchPrepass, LongRunIsRebuiltThroughOverlappingMatches) {
    // These orders have minimum lengths of 5, 105 and 475, so the run is found and split under
    // quite different limits.
    for (const int order : {2, 12, 128}) {
        Bytes data = randomBytes(3000, 11);
        data.insert(data.end(), 200000, 'a');
        const Bytes tail = randomBytes(3000, 12);
        data.insert(data.end(), tail.begin(), tail.end());
        const PrepassRun run = runPrepass(data, order);
        ASSERT_EQ(run.result, 0x80);
        // The 6000 random bytes stay literal, which leaves fewer than 100 bytes for the run. That
        // works because a match may overlap its own source, so a single marker can cover nearly
        // all of the 200000 letters.
        EXPECT_LT(run.output.size(), 6100u) << "the run should collapse into a few markers";
        EXPECT_EQ(restorePrepassed(run, order), data) << "order " << order;
    }
}

// A 0xB5 where the context predicts a match that does not hold is escaped with 0xFF in
// the match-length stream; a 0xB5 anywhere else costs nothing extra.
TEST(MatchPrepass, LiteralMarkerRoundTripsPredictedAndNot) {
    Bytes data = randomBytes(60000, 21);
    // Markers that occur by chance are removed first, so the counts at the end depend only on
    // those planted below.
    std::replace(data.begin(), data.end(), uint8_t{0xB5}, uint8_t{0x35});
    data[3] = 0xB5;  // inside the unchanged head
    data[500] = 0xB5;    // unpredicted: random context
    data[20001] = 0xB5;  // unpredicted
    const uint8_t context[] = {'c', 'o', 'n', 't', 'e', 'x', 't', '!'};
    std::memcpy(&data[1000], context, 8);
    data[1008] = 'Q';
    std::memcpy(&data[1100], context, 8);
    data[1108] = 0xB5;  // predicted: same 8 bytes before it as before position 1008
    // A long repeat so that the pass pays for itself.
    std::copy(data.begin() + 2000, data.begin() + 12000, data.begin() + 40000);
    // Puts a literal marker at the very end, where no input follows it.
    data.back() = 0xB5;
    const PrepassRun run = runPrepass(data, 12);
    ASSERT_EQ(run.result, 0x80);
    // Counting skips the four-byte length field. Length codes close with 1 to 254, so an 0xFF
    // after that field is an escape.
    EXPECT_EQ(countByte(run.lengths, 4, 0xFF), 1u) << "exactly the predicted 0xB5 is escaped";
    EXPECT_EQ(countByte(run.output, 0, 0xB5), 6u) << "five literal markers and one match";
    EXPECT_EQ(restorePrepassed(run, 12), data);
}

TEST(MatchPrepass, GeneratedRepetitiveDataAtEveryMinMatchClass) {
    // The minimum length runs from 5 at order 2 to 475 at order 128, so the same data yields
    // different sets of matches.
    const Bytes data = repetitiveBytes(400000, 31);
    for (const int order : {2, 3, 4, 5, 6, 12, 30, 128})
        expectDirectRoundTrip(data, order, "order " + std::to_string(order));
}

TEST(MatchPrepass, RunsOfMarkersAndEscapes) {
    Bytes data;
    // Both values are plain data in the buffer, while 0xB5 may also stand for a match and 0xFF is
    // an escape in the match-length stream. The rebuild has to keep these roles apart.
    for (int i = 0; i < 40000; ++i)
        data.push_back(i % 7 == 0 ? 0xFF : 0xB5);
    Bytes more(30000, 0xB5);
    data.insert(data.end(), more.begin(), more.end());
    for (const int order : {2, 5, 12})
        expectDirectRoundTrip(data, order, "order " + std::to_string(order));
}

// Matches from more than 256 KiB back raise insertStep; both sides must follow.
TEST(MatchPrepass, FarRepeatsRaiseTheInsertStepOnBothSides) {
    const Bytes block = repetitiveBytes(3 << 20, 41, 1500000);
    Bytes data = block;
    // A match raises the step by one when its distance exceeds (step + 1) * 131072, so step 1
    // needs more than 262144 bytes. Repeats from 1 MiB back exceed even 7 * 131072 = 917504, so
    // enough of them bring the step to its ceiling of 7.
    const Bytes again = randomBytes(1 << 20, 42);
    for (int copy = 0; copy < 3; ++copy) {
        data.insert(data.end(), again.begin(), again.end());
        // A break ends the match there and makes the pass look for another, which gives the step a
        // further chance to rise. Its place differs from copy to copy, so a break does not line up
        // with the one before.
        data[data.size() - 1000 * (copy + 1)] ^= 0x5A;  // a few breaks in the repeats
    }
    expectDirectRoundTrip(data, 12, "far repeats");
    expectDirectRoundTrip(data, 2, "far repeats, order 2");
}

TEST(MatchPrepass, RestoreWithAScratchSmallerThanTheInput) {
    const Bytes data = repetitiveBytes(100000, 51);
    const PrepassRun run = runPrepass(data, 12);
    ASSERT_EQ(run.result, 0x80);
    // With 64 bytes the scratch cannot hold the pre-passed input at once, and the result must not
    // depend on that.
    EXPECT_EQ(restorePrepassed(run, 12, 64), data);
}

TEST(MatchPrepass, CorpusFilesRebuildExactly) {
    REQUIRE_CORPUS();
    const std::vector<std::string> repetitive = {"quickfox_repeated", "zeros", "urls.10K", "kppkn.gtb", "html"};
    for (const std::string& name : corpusFiles()) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        for (const int order : {3, 12}) {
            const PrepassRun run = runPrepass(data, order);
            // At order 3 a match needs only 11 bytes, so these files must shorten enough. At order
            // 12 it needs 105, so either outcome is accepted and whichever occurs is checked.
            const bool expected = order == 3 && std::find(repetitive.begin(), repetitive.end(), name) != repetitive.end();
            if (expected) {
                EXPECT_EQ(run.result, 0x80) << name << " should be pre-passed";
            }
            if (run.result == 0x80) {
                EXPECT_TRUE(restorePrepassed(run, order, data.size()) == data) << name << " order " << order;
            } else {
                EXPECT_TRUE(run.output == data) << name << " order " << order;
            }
        }
    }
}

// The pass written out plainly, one byte and one table step at a time, as the format
// defines it: an oracle for the optimised pass (wide compares, batched loops).
struct PlainPrepass {
    Bytes output;
    Bytes lengths;
};

// Walks the input once from offset 12. The table maps the hash of the five bytes before a position
// to an earlier position with that hash. Each round replaces a long enough match with 0xB5 and
// puts its length in the other stream, or copies one byte. The input needs at least 12 bytes; the
// limits on size and savings are not applied here.
PlainPrepass plainPrepass(const Bytes& t, int order) {
    const uint32_t n = static_cast<uint32_t>(t.size());
    const uint32_t minimum = minMatch(order);
    // Entries start at 5 so that an unused one is still a usable position: word() can read the
    // four bytes before it, and a match may start from it, as happens with zeros.
    std::vector<uint32_t> table(1 << 17, 5);
    auto word = [&](uint32_t end) {  // the four bytes end-4..end-1, little-endian
        return uint32_t{t[end - 4]} | uint32_t{t[end - 3]} << 8 | uint32_t{t[end - 2]} << 16 | uint32_t{t[end - 1]} << 24;
    };
    auto hash = [&](uint32_t p) {
        const uint32_t w = word(p), v = word(p - 1);
        return (w + 5 * ((w >> 17) | (w << 15)) + 3 * v) & 0x1FFFF;
    };
    uint32_t step = 1, countdown = 1;
    PlainPrepass result;
    result.lengths = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    result.output.assign(t.begin(), t.begin() + 12);
    uint32_t p = 12;
    while (p < n) {
        const uint32_t h = hash(p);
        // The old entry is read before the table may be set to p; the other way round the position
        // would find itself. The countdown then allows one write in every step literals, so the
        // table contents depend on the exact sequence of positions visited.
        const uint32_t cand = table[h];
        if (--countdown == 0) {
            table[h] = p;
            countdown = step;
        }
        uint32_t m = 0;
        // The four bytes before both positions must agree, and so must the last four of the
        // minimum length, before the bytes are counted one by one. The bound is tested before
        // word(p + minimum), which would otherwise read past the end of the input.
        if (word(cand) == word(p) && p + minimum <= n && word(cand + minimum) == word(p + minimum))
            while (m < n - p && t[cand + m] == t[p + m])
                ++m;
        if (word(cand) == word(p) && m >= minimum) {
            // A match records its position even when the countdown has not run out.
            table[h] = p;
            if (p - cand > (step + 1) * 131072 && step < 7)
                ++step;
            result.output.push_back(0xB5);
            for (uint32_t zeros = (m - minimum) / 254; zeros > 0; --zeros)
                result.lengths.push_back(0);
            result.lengths.push_back(static_cast<uint8_t>((m - minimum) % 254 + 1));
            // Inside a match only every (2 * step + 1)th position enters the table: p + 3, p + 6
            // and so on at step 1. A step raised just above already counts here, and changing that
            // order would change later candidates.
            for (uint32_t q = p + 2 * step + 1; q < p + m; q += 2 * step + 1)
                table[hash(q)] = q;
            p += m;
        } else {
            result.output.push_back(t[p]);
            // Only where the four preceding bytes agree with the candidate's could a 0xB5 be taken
            // for a match, so only there is the literal marked. Elsewhere the rebuild can tell
            // from the same table that it is plain data.
            if (word(cand) == word(p) && t[p] == 0xB5)
                result.lengths.push_back(0xFF);
            ++p;
        }
    }
    return result;
}

TEST(MatchPrepass, OutputMatchesThePlainPassByteForByte) {
    // A match 600000 bytes back can raise the step from 3 to 4, since it exceeds 4 * 131072 =
    // 524288, but no further. One from 2 MiB back can raise it up to 7.
    Bytes far = repetitiveBytes(1 << 21, 111, 600000);
    const Bytes tail = far;
    far.insert(far.end(), tail.begin(), tail.begin() + 900000);  // repeats from 2 MiB back: insertStep grows
    const struct { const char* label; Bytes data; } cases[] = {
        {"generated", repetitiveBytes(300000, 112)},
        {"far repeats", far},
        {"markers", Bytes(20000, 0xB5)},
    };
    for (const auto& c : cases) {
        for (const int order : {2, 5, 12, 100}) {
            const PrepassRun run = runPrepass(c.data, order);
            ASSERT_EQ(run.result, 0x80) << c.label;
            const PlainPrepass plain = plainPrepass(c.data, order);
            EXPECT_TRUE(run.output == plain.output) << c.label << " order " << order;
            EXPECT_TRUE(run.lengths == plain.lengths) << c.label << " order " << order;
        }
    }
}

// ---- the worth-it test ------------------------------------------------------------

// Random bytes (no 0xB5) with one copied stretch of `copied` bytes: the match is found
// 5 bytes into the copy (after 5 bytes of the copied context), so the output is
// n - (copied - 5) + 1 bytes.
Bytes oneCopyBytes(size_t n, size_t copied) {
    Bytes data = randomBytes(n, 61);
    std::replace(data.begin(), data.end(), uint8_t{0xB5}, uint8_t{0x36});
    // The two stretches must not overlap: a copy of about 1930 bytes ends near 2930, well before
    // 3500.
    const size_t from = 1000, to = 3500;
    std::copy(data.begin() + from, data.begin() + static_cast<long>(from + copied), data.begin() + to);
    // The bytes on either side of the copy are made to differ from those around the source, so the
    // match can neither start earlier nor run longer than the sizes below assume.
    data[to - 1] = static_cast<uint8_t>(data[from - 1] ^ 1);
    data[to + copied] = static_cast<uint8_t>(data[from + copied] ^ 1);
    return data;
}

TEST(MatchPrepass, KeptOnlyWhenItSavesAnEighthPercentPlus1400AndTheLengths) {
    const size_t n = 65536;
    const uint32_t minimum = minMatch(12);
    // Four bytes of length field, one zero for each full 254 of excess, and the closing byte.
    auto lengthBytes = [&](size_t copied) { return 4 + (copied - 5 - minimum) / 254 + 1; };
    // Smallest copy for which n >= output + n / 128 + 1400 + k.
    size_t threshold = 200;
    // For 65536 bytes this stops at 1930. The match then covers 1925 bytes and leaves one marker,
    // which saves 1924. The cost is 512 + 1400 + 12, also 1924, where 12 is the four-byte field,
    // seven zeros and the closing byte.
    while (n < (n - (threshold - 5) + 1) + (n >> 7) + 1400 + lengthBytes(threshold))
        ++threshold;
    const PrepassRun kept = runPrepass(oneCopyBytes(n, threshold), 12);
    ASSERT_EQ(kept.result, 0x80);
    EXPECT_EQ(kept.output.size(), n - (threshold - 5) + 1);
    EXPECT_EQ(kept.lengths.size(), lengthBytes(threshold));
    EXPECT_EQ(n, kept.output.size() + (n >> 7) + 1400 + kept.lengths.size()) << "exactly at the limit";
    EXPECT_EQ(restorePrepassed(kept, 12), oneCopyBytes(n, threshold));

    // A copy one byte shorter saves 1923 where 1924 are needed, so the input must come back
    // untouched.
    const Bytes shorter = oneCopyBytes(n, threshold - 1);
    const PrepassRun dropped = runPrepass(shorter, 12);
    EXPECT_EQ(dropped.result, 0);
    EXPECT_EQ(dropped.output, shorter);
}

// ---- damaged input ----------------------------------------------------------------

// The 8192 zeros of ZerosBecomeTwelveBytesAndOneMarker, as parts that a case can damage.
struct DamageCase {
    const char* name;
    Bytes output;
    Bytes archive;
};

std::vector<DamageCase> damageCases() {
    Bytes output(12, 0);
    output.push_back(0xB5);
    Bytes lengths{0x00, 0x00, 0x20, 0x00};
    lengths.insert(lengths.end(), 31, 0x00);
    lengths.push_back(202);
    // The wrapping is done after the change, so the coded stream around the lengths is intact and
    // the rebuild itself has to notice the damage.
    auto withLengths = [&](Bytes changed) { return storedCodedStream(changed); };
    // A negative value removes the byte at that position instead of replacing it.
    auto lengthsWhere = [&](size_t at, int value) {
        Bytes changed = lengths;
        if (value < 0)
            changed.erase(changed.begin() + static_cast<long>(at));
        else
            changed[at] = static_cast<uint8_t>(value);
        return changed;
    };
    Bytes extraLength = lengths;
    extraLength.push_back(0x05);
    Bytes escapeAfterZeros = lengthsWhere(lengths.size() - 1, 0xFF);
    Bytes huge = lengths;
    // The length field is big-endian, so this declares 0x7FFFFFFF bytes, one less than 2 GiB.
    huge[0] = 0x7F, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0xFF;
    Bytes tiny = lengths;
    // Declares 0x64 = 100 bytes, a length the pass would have left alone.
    tiny[2] = 0x00, tiny[3] = 0x64;
    Bytes modelledMethod = storedCodedStream(lengths);
    // The top bit of the method byte marks a pre-passed stream, which a match-length stream may
    // not be.
    modelledMethod[0] = 0x85;
    Bytes moreOutput = output;
    moreOutput.push_back('z');
    // In the first case 203 in place of 202 makes the match 8181 bytes long where only 8180
    // remain. In the second the closing byte is gone, so the 31 zeros announce a length that never
    // ends.
    return {
        {"match beyond the declared length", output, withLengths(lengthsWhere(lengths.size() - 1, 203))},
        {"match-length stream ends inside a length", output, withLengths(lengthsWhere(lengths.size() - 1, -1))},
        {"0xFF ends a run of zero length bytes", output, withLengths(escapeAfterZeros)},
        {"match-length bytes left over", output, withLengths(extraLength)},
        {"input ends before the stream is rebuilt", Bytes(output.begin(), output.end() - 1), withLengths(lengths)},
        {"input left over", moreOutput, withLengths(lengths)},
        {"declared length of 2 GiB", output, withLengths(huge)},
        {"declared length below 8192", output, withLengths(tiny)},
        {"match-length stream shorter than its length field", output, storedCodedStream({0x00, 0x20})},
        {"match-length stream with a pre-passed method byte", output, modelledMethod},
        {"archive ends before the match-length stream", output, {}},
    };
}

TEST(MatchPrepassDeathTest, DamagedInputStopsWithOneLine) {
    // In this style each death test starts the test program afresh in the child instead of
    // continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const DamageCase& c : damageCases()) {
        EXPECT_EXIT(
            runLikeProgram([&] {
                // EXPECT_EXIT matches its pattern against the child's standard error, hence the
                // redirection. Text already buffered is flushed first, so that it does not end up
                // there.
                std::fflush(stdout);
                dup2(2, 1);  // the fatal error line goes to standard output
                restoreFrom(c.output, c.archive, 12);
            }),
            testing::ExitedWithCode(255), "Error: damaged archive \\(match stream\\)!")
            << c.name;
    }
}

// ---- through the stream coder -----------------------------------------------------

StreamBuffer* decodeOneStream(FILE* archive) {
    // The caller deletes the returned buffer.
    StreamBuffer* buffer = new StreamBuffer(0, 128, nullptr);
    decodeStream(testContext(), buffer, archive);
    return buffer;
}

// One buffer coded alone; returns its archive bytes and checks the decoded copy.
Bytes codeAndCheck(const Bytes& data, int order, const std::string& label) {
    testContext().modelOrder = order;
    // The arena is held anew for each call, so the result does not depend on the memory an earlier
    // test asked for.
    EXPECT_TRUE(testEngine().holdArena(96));
    const Bytes archive = encodeStreamList(bufferFromBytes(data));
    FILE* file = fileFromBytes(archive);
    StreamBuffer* decoded = decodeOneStream(file);
    EXPECT_EQ(std::fgetc(file), EOF) << label;
    std::fclose(file);
    EXPECT_TRUE(bytesFromBuffer(decoded) == data) << label;
    delete decoded;
    return archive;
}

// A run of one byte shrinks under any working model, so a first byte of 255, the mark of the
// stored form, means that the coder does not model at all.
bool streamCoderModels() {
    return codeAndCheck(Bytes(100000, 'a'), 12, "probe")[0] != 255;
}

TEST(MatchPrepassThroughCoder, RepetitiveCorpusFilesRoundTrip) {
    REQUIRE_CORPUS();
    for (const char* name : {"quickfox_repeated", "zeros", "urls.10K", "kppkn.gtb", "html"}) {
        const Bytes data = readFileBytes(corpusDir() + "/" + name);
        for (const int order : {4, 12}) {
            const TrickRoundTrip trip = roundTripThroughArchive(
                data, [](StreamBuffer*&) {}, decodeOneStream, 96, order);
            EXPECT_TRUE(trip.restored == data) << name << " order " << order;
            EXPECT_TRUE(trip.consumedExactly) << name << " order " << order;
        }
        // Order 4 is used for the method byte because its minimum match of 19 bytes lets these
        // files save enough; the round trips above accept either outcome.
        const Bytes archive = codeAndCheck(data, 4, name);
        if (archive[0] != 255) {  // the stream coder models: the pre-pass must have applied
            EXPECT_GE(archive[0], 128) << name;
        }
    }
}

TEST(MatchPrepassThroughCoder, RepetitiveStreamsArePrepassed) {
    const bool modelled = streamCoderModels();
    const struct { const char* label; Bytes data; } cases[] = {
        {"generated", repetitiveBytes(300000, 71)},
        {"run of one byte", Bytes(150000, 0x20)},
        {"8192 zeros", Bytes(8192, 0)},
    };
    for (const auto& c : cases) {
        for (const int order : {2, 6, 16}) {
            const Bytes archive = codeAndCheck(c.data, order, c.label);
            if (modelled) {
                // The top bit marks a pre-passed stream, but 255 has that bit set too and means
                // the stored form, so both checks are needed.
                EXPECT_GE(archive[0], 128) << c.label << " order " << order;
                EXPECT_NE(archive[0], 255) << c.label << " order " << order;
            }
        }
    }
    if (!modelled)
        GTEST_SKIP() << "the stream coder writes only the stored form; round trips checked, method bytes not";
}

TEST(MatchPrepassThroughCoder, ShortAndNonRepetitiveStreamsAreNotPrepassed) {
    if (!streamCoderModels())
        GTEST_SKIP() << "the stream coder writes only the stored form";
    // The zeros are refused for their length alone, the random bytes because they offer no repeats
    // worth coding.
    for (const auto& [label, data] : {std::pair<const char*, Bytes>{"8191 zeros", Bytes(8191, 0)},
                                      {"random", randomBytes(50000, 81)}}) {
        const Bytes archive = codeAndCheck(data, 12, label);
        EXPECT_TRUE(archive[0] < 128 || archive[0] == 255) << label;
    }
}

// Random data with a repeat just large enough to pass the worth-it test: the output
// still expands under the model, yet a pre-passed stream must keep its modelled form.
TEST(MatchPrepassThroughCoder, PrepassedStreamKeepsItsModelledFormWhenLonger) {
    if (!streamCoderModels())
        GTEST_SKIP() << "the stream coder writes only the stored form";
    const size_t n = 1 << 20;
    Bytes data = randomBytes(n, 91);
    // This is 8192 + 1500 = 9692 bytes. The match saves about 9686, against 8192 + 1400 plus 42
    // length bytes, or 9634, so the pass is kept by a narrow margin and the rest of the data stays
    // random.
    const size_t copied = (n >> 7) + 1400 + 100;
    std::copy(data.begin() + 1000, data.begin() + static_cast<long>(1000 + copied), data.begin() + 500000);
    const Bytes archive = codeAndCheck(data, 12, "random with one repeat");
    EXPECT_GE(archive[0], 128);
    EXPECT_NE(archive[0], 255);
    EXPECT_GT(archive.size(), n + 5) << "the case needs a modelled form longer than the stored one";
}

// Decodes `archive` in a child process; returns its exit code, or -signal when it crashed.
int decodeInChild(const Bytes& archive) {
    // Buffered output would be copied by the fork and could be written by both processes.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);  // a decoder that never ends is a failure too
        FILE* quiet = std::fopen("/dev/null", "w");  // progress marks and the error line
        if (quiet != nullptr)
            dup2(fileno(quiet), 1);
        runLikeProgram([&] {
            FILE* file = fileFromBytes(archive);
            StreamBuffer* decoded = decodeOneStream(file);
            (void)decoded;
        });
        // _exit writes out no stdio buffers and skips the exit handlers inherited from the test
        // program, so the flush has to come first. Reaching it means that the decode ended
        // normally.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Signals come back negative, the one from the alarm included, so a crash or a hang cannot be
    // mistaken for the fatal error's 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Damaged archives of a pre-passed stream: cut short anywhere near the end (inside the
// match-length stream) or with single bytes changed. Each decode must end normally or
// with the one-line fatal error, never with a crash or an out-of-bounds access.
TEST(MatchPrepassThroughCoder, DamagedArchivesNeverCrash) {
    if (!streamCoderModels())
        GTEST_SKIP() << "the stream coder writes only the stored form";
    const Bytes data = repetitiveBytes(60000, 101);
    const Bytes archive = codeAndCheck(data, 4, "damage base");
    ASSERT_GE(archive[0], 128);
    std::vector<Bytes> damaged;
    // Cuts off 1 to 24 bytes, which reaches into the match-length stream at the end.
    for (size_t cut = 1; cut <= 24 && cut < archive.size(); ++cut)
        damaged.emplace_back(archive.begin(), archive.end() - static_cast<long>(cut));
    const Bytes noise = randomBytes(64, 102);
    for (size_t k = 0; k < 24; ++k) {
        Bytes changed = archive;
        // The first twelve cases change every third byte counted back from the end. The others are
        // spread over the archive in proportion to a noise byte, starting at 1 to pass over the
        // method byte.
        const size_t at = k < 12 ? archive.size() - 1 - k * 3 % archive.size() : 1 + noise[k] * archive.size() / 256;
        // Setting the lowest bit keeps the mask from being zero, so the byte does change.
        changed[at % changed.size()] ^= static_cast<uint8_t>(noise[k + 24] | 1);
        damaged.push_back(changed);
    }
    size_t reported = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const int outcome = decodeInChild(damaged[i]);
        EXPECT_TRUE(outcome == 0 || outcome == 255) << "case " << i << " ended with " << outcome;
        reported += outcome == 255;
    }
    // Some damage may decode to wrong bytes without an error, so not all cases have to be
    // reported. With 24 cuts and 24 changed bytes, at least 25 of the 48 must be.
    EXPECT_GT(reported, damaged.size() / 2) << "most damage is noticed by the rebuild";
}

}  // namespace
