// Fixed encoder outputs of the sampled-data trick: header bytes and residual streams worked out independently.
//
// The expected values were computed by a separate double-precision model of
// the detector, the predictor cascade, the order choice and the tagged form,
// written apart from this code. A misreading shared by encoder and decoder
// still round-trips; these vectors catch it.
#include "tricks/sampled/sampled_trick.h"
#include "tricks/trick_chain.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "tests/sampled/sampled_signals.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_support.h"

namespace {

// Runs the sampled encoder on inputs written inline, made by generators or cut from corpus files,
// and compares what it writes with fixed results. Encoded carries the header bytes and the
// residual stream of one run from encodeOnly to the checks. Short inputs are compared byte for
// byte, longer ones by length and hash through expectVector. Nothing is decoded here, so a
// mismatch points at the encoded form itself.
struct Encoded {
    Bytes header;
    Bytes data;
};

// The encoder finds its header through the shared test context, so a local buffer is hung there
// for the length of the call. Only parameter 1 becomes "(1)"; any other value is passed as an
// empty string.
Encoded encodeOnly(const Bytes& data, int parameter) {
    const ScopedDirectory inDictionaryDirectory(dictionaryDirectory());
    StreamBuffer header(1024, 2, nullptr);
    testContext().header = &header;
    StreamBuffer* list = bufferFromBytes(data);
    encodeSampled(testContext(), parameter == 1 ? "(1)" : "", list, trickChainCalls());
    header.trimAndRewind();
    // Both streams are copied out now, because the list is deleted next and the header buffer ends
    // with this function.
    Encoded result{bytesFromBuffer(&header), bytesFromBuffer(list)};
    delete list;
    // Without this reset the shared context would keep a pointer to the local header buffer after
    // it is gone.
    testContext().header = nullptr;
    return result;
}

Bytes fromHex(const char* hex) {
    Bytes out;
    // Testing p[0] before p[1] keeps the loop from reading past the terminator. "8082" gives the
    // bytes 0x80 and 0x82; an odd digit at the end is dropped.
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// Takes the data by value, so the caller's copy stays as it was. The signal then starts at byte 1.
Bytes withFront(uint8_t front, Bytes data) {
    data.insert(data.begin(), front);
    return data;
}

Bytes withBack(Bytes data, uint8_t back) {
    data.push_back(back);
    return data;
}

// The data must not be empty, since there would be no first element to erase. With two-byte words,
// the second half of the first word stays in front and whole words start at byte 1.
Bytes dropFirst(Bytes data) {
    data.erase(data.begin());
    return data;
}

struct VectorCase {
    const char* name;
    Bytes data;
    int parameter;
    int header;       // 8: handed to the text trick, no output checked
    // Rows with header 8 put 0 in the length and the hash, which are then not compared.
    size_t length;
    uint64_t hash;
};

// A failed ASSERT leaves only this function, so the caller's loop still goes on to the next case.
void expectVector(const VectorCase& c) {
    const Encoded e = encodeOnly(c.data, c.parameter);
    ASSERT_FALSE(e.header.empty()) << c.name;
    EXPECT_EQ(e.header[0], c.header) << c.name << " (" << c.parameter << ")";
    if (c.header == 8)
        return;
    EXPECT_EQ(e.header.size(), 1u) << c.name;
    EXPECT_EQ(e.data.size(), c.length) << c.name;
    // The message repeats the computed hash in hexadecimal, the form used in the tables.
    EXPECT_EQ(hashBytes(e.data), c.hash) << c.name << " (" << c.parameter << "): " << std::hex << hashBytes(e.data);
}

TEST(SampledVectors, ShortInputsByteForByte) {
    const struct {
        const char* name;
        const char* input;
        int parameter;
        // The low four bits hold the layout and the order counts in steps of 32: 70 is 2 * 32 + 6,
        // and 135 is 4 * 32 + 7.
        int header;
        const char* output;
    } cases[] = {
        // 40 bytes: layout 6 (two 16-bit channels), order 2.
        {"byte walk", "80828483807d7c7977797b7e807d7e7d7c7b797979787b787b7b7875747678777777767370737376", 1, 70,
         "a0a2a4a3201b1816b616901904244d20481eb91b061daa1e0523311d3a1bca21eb20881c281c7e22"},
        // 48 bytes: layout 6, signed, order 1.
        {"three byte walks",
         "8093aa8191ab7f91ad8190b07f93b38295b48397b78299b78296b88299bb839bb88198b68398b58197b58199b38397b4", 1, 38,
         "a0b3caa13138f52f4ff2433db536a1ede53fc33709eb10404c35f8e96e45b436a9e57c3d8433ecec563fb83153f0cd3e"},
        // 48 bytes: layout 6, signed, order 0 (residuals around 0x2020), also without the parameter.
        {"word walks", "0000ffff010000000100020003000200030001000400ffff0300fdff0200fbfffffffbfffdfffcfff9fffdfff7fffdff",
         0, 22, "20201f2021202120202022202220202020201f2021201e201f201e201f201e201d2020201e2021201c2021201e202020"},
        // 40 bytes: layout 7 (byte 0 and byte 39 unchanged), order 4.
        {"smooth words", "010002000400080010001a0027003700480059006c0081009a00b800d900fc00210147016c019201", 1, 135,
         "01202220242026202cbf0a4dd4d4fd8e5265b339ab9a992af314f8890ac704abfcf8f5073ecafd01"},
    };
    for (const auto& c : cases) {
        const Encoded e = encodeOnly(fromHex(c.input), c.parameter);
        // Comparing with a whole one-byte list also fails on extra header bytes or an empty
        // header.
        EXPECT_EQ(e.header, Bytes{static_cast<uint8_t>(c.header)}) << c.name;
        EXPECT_EQ(e.data, fromHex(c.output)) << c.name;
    }
}

TEST(SampledVectors, GeneratedSignals) {
    // Some signals appear with both parameters: walkWords(3000, 1, 5) goes to the text trick with
    // 0 but is coded with layout 4 with 1. Seeds and sizes are part of each vector, so changing
    // one calls for a new hash.
    const VectorCase cases[] = {
        {"byte walk, layout 0", walkBytes(6000, 1, 1), 0, 0, 6000, 0x96dd61de69f83750ull},
        {"two byte walks, layout 5 signed", walkBytes(6000, 2, 2), 0, 21, 6000, 0x299544ae9ae521c6ull},
        {"three byte walks, layout 2", walkBytes(6000, 3, 3), 1, 2, 6000, 0x5eba41cc9ae1ed99ull},
        {"four byte walks, layout 7", walkBytes(8000, 4, 4), 0, 7, 8000, 0x997e876e0bc34e0eull},
        {"word walk, text", walkWords(3000, 1, 5), 0, 8, 0, 0},
        {"word walk, layout 4 signed order 1", walkWords(3000, 1, 5), 1, 52, 6000, 0x80e602ce404e772eull},
        {"word walk from byte 1, layout 5 signed", dropFirst(walkWords(3000, 1, 6)), 1, 21, 5999,
         0x6582170860cd48f3ull},
        {"two word walks, layout 6 signed order 1", walkWords(2000, 2, 7), 0, 54, 8000, 0x4a50af8539b805b4ull},
        {"two word walks from byte 1, layout 7 order 1", withBack(dropFirst(walkWords(2000, 2, 8)), 0x5A), 0, 39,
         8000, 0x2440928618d09e10ull},
        {"smooth word, layout 4 signed order 4", smoothWords(3000, 1, 1, 2), 1, 148, 6000, 0xc57d8e3a1fa88eb9ull},
        {"two smooth words, layout 6 signed order 4", smoothWords(3000, 2, 1, 1), 1, 134, 12000,
         0xb253bbaf196622beull},
        {"two smooth words, layout 6 signed order 3", smoothWords(3000, 2, 2, 1), 1, 102, 12000,
         0x546db0f4847d152aull},
        {"tagged words, text", taggedWords(3000, 9), 0, 8, 0, 0},
        {"tagged words, layout 9", taggedWords(3000, 9), 1, 9, 9000, 0x7fee88bec01660ull},
        {"tagged words from byte 1, layout 10", withFront(7, taggedWords(3000, 10)), 1, 10, 9001,
         0xa573f31cbbac44d2ull},
        {"tagged words from byte 1 and a last byte, layout 10", withBack(withFront(7, taggedWords(3000, 11)), 9), 1,
         10, 9002, 0x4d6019e7ab765dbbull},
    };
    for (const VectorCase& c : cases)
        expectVector(c);
}

TEST(SampledVectors, CorpusSlices) {
    REQUIRE_CORPUS();
    const struct {
        const char* file;
        size_t bytes;
        int parameter;
        int header;
        uint64_t hash;
    } cases[] = {
        {"camera.pgm", 30000, 0, 8, 0},
        {"camera.pgm", 30000, 1, 16, 0x804e460c7584ab46ull},
        {"astronaut.ppm", 30000, 0, 2, 0x9ff62e80a166f42full},
        {"alsa-stereo-s16-48k.wav", 40000, 0, 150, 0x9645fcdcbbac35daull},
        {"speech-alice-s16-22k.wav", 40000, 1, 148, 0x3562de7a6e9590aaull},
        {"s1045.ima", 40000, 1, 133, 0xb8e3cb591234dbceull},
        {"random_org_10k.bin", 10000, 1, 6, 0xf047ee68745315a6ull},
        {"alice29.txt", 20000, 0, 8, 0},
        {"alice29.txt", 20000, 1, 0, 0x80b4c386703e52b1ull},
        {"zeros", 5000, 1, 7, 0xb2606c4e2f8b2285ull},
        {"kppkn.gtb", 30000, 1, 0, 0x69e14c42c7d1b080ull},
        {"vgabios.bin", 20000, 1, 16, 0x20cf0195caf22bfdull},
        {"busybox.i386", 30000, 1, 22, 0xe2a0e226d1937cb0ull},
        {"alsa-Noise.wav", 30000, 1, 148, 0x807dfb735aa07f94ull},
        {"coffee.bmp", 30000, 0, 2, 0xc8a9279f8084da2ull},
        {"fireworks.jpeg", 20000, 1, 23, 0x64d90e23803a10beull},
        {"memdisk", 26792, 1, 16, 0xdde198ba701c27ull},
    };
    for (const auto& c : cases) {
        Bytes data = readFileBytes(corpusDir() + "/" + c.file);
        // Longer files are cut to the prefix the hash was computed for. A shorter file is not
        // padded and fails the size check below, which ends the whole test.
        if (data.size() > c.bytes)
            data.resize(c.bytes);
        ASSERT_EQ(data.size(), c.bytes) << c.file;
        // The slice size serves as the expected output length too, as the residual stream is as
        // long as its input.
        expectVector({c.file, data, c.parameter, c.header, c.bytes, c.hash});
    }
}

}  // namespace
