// Bounded decoding: a damaged archive stops with "damaged archive" near the
// length its header states, and the largest outputs the tricks' encoders can
// make still restore under their ceilings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

int64_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A modelled stream whose body is all zero bytes: it decodes to about 1,450
// bytes per body byte, so without a ceiling this body would make about 370 MB.
Bytes zeroRunStream() {
    Bytes stream(256 * 1024 + 1, 0);
    stream[0] = 0;  // method byte: modelled, variant 0
    return stream;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

TEST(DecodeCeiling, ZeroRunBodiesStopAtTheStatedLength) {
    const uint32_t stated = 4096;
    Bytes manySpaces(4000, 0xFF);  // every 255 of a space-run count adds 192 spaces
    manySpaces.push_back(0x3F);
    struct Case {
        const char* what;
        Bytes trickBytes;
        Bytes streams;
    };
    const Case cases[] = {
        {"trick 0", {0}, zeroRunStream()},
        {"text, main stream", {2, 0}, zeroRunStream()},
        {"text, space-run stream", {2, 8, 0, 80}, concat(storedCodedStream(bytesOf("a b")), zeroRunStream())},
        {"text, line stream", {2, 16, 0, 80}, concat(storedCodedStream(bytesOf("a b")), zeroRunStream())},
        {"text, space runs restored", {2, 8, 0, 80},
         concat(storedCodedStream(bytesOf("a b")), storedCodedStream(manySpaces))},
        {"sampled data", {4, 0}, zeroRunStream()},
        {"sampled data, tagged", {4, 9}, zeroRunStream()},
        {"record reversal", {5}, zeroRunStream()},
        {"stored form longer than the entry", {0}, storedCodedStream(Bytes(stated + 1, 'x'))},
    };
    for (const Case& c : cases) {
        TempDir dir;
        HandMadeEntry entry;
        entry.name = "out.bin";
        entry.trickBytes = c.trickBytes;
        entry.dataStreams = c.streams;
        entry.fileLength = stated;
        entry.modelWord = 0x0000;  // 48 MB, order 2
        writeFileBytes(dir.file("z.nbt"), buildEntry(entry));
        // 1 GB of address space: far more than the ceilings allow, far less than
        // the unbounded decoding took. (AddressSanitizer reserves far more
        // address space than that for itself: there the limit is left out.)
#ifdef NIMBOLT_SANITIZED
        const std::string limit;
#else
        const std::string limit = "ulimit -v 1000000; ";
#endif
        const CommandResult result = runCommand(limit + "'" + nimboltBinary() + "' d -j1 z.nbt", dir.path);
        EXPECT_EQ(result.exitCode, 255) << c.what << "\n" << result.output;
        EXPECT_TRUE(contains(result.output, "\nError: z.nbt: entry 1 (out.bin): read/write for file out.bin: damaged archive "
                                            "(a stream is longer than the entry can be)!\n"))
            << c.what << "\n"
            << result.output;
        EXPECT_LE(fileSize(dir.file("out.bin")), 0) << c.what << ": nothing of a wrong length is written";
    }
}

// The largest streams the encoders make restore: each ceiling is reached, never passed.
TEST(DecodeCeiling, WorstCaseInputsStillRestore) {
    std::string punctuated;
    for (int i = 0; i < 2000; ++i)
        punctuated += (i % 3 == 0) ? "Q,; " : (i % 3 == 1 ? "X.) \n" : "z!? ");
    std::string spaces;
    for (int i = 0; i < 300; ++i)
        spaces += "a" + std::string(static_cast<size_t>(i % 7 + 2), ' ') + "\n";
    struct Case {
        const char* what;
        const char* trick;
        Bytes data;
    };
    const Case cases[] = {
        {"records that are all empty", "-t5", Bytes(5000, 0)},
        {"one-letter capitals between punctuation", "-t2", bytesOf(punctuated)},
        {"space runs and short lines", "-t2", bytesOf(spaces)},
        {"sampled data", "-t4", randomBytes(6000, 7)},
        {"plain", "", randomBytes(3000, 8)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("w.bin"), c.data);
        const CommandResult encoded =
            runCommand("cp '" + dictionaryDirectory() + "/EnWiki.fsd' . && '" + nimboltBinary() + "' e -m48 " +
                           c.trick + " w.bin && rm w.bin",
                       dir.path);
        ASSERT_EQ(encoded.exitCode, 0) << c.what << "\n" << encoded.output;
        const CommandResult decoded = runNimbolt("d w.nbt", dir.path);
        EXPECT_EQ(decoded.exitCode, 0) << c.what << "\n" << decoded.output;
        EXPECT_EQ(readFileBytes(dir.file("w.bin")), c.data) << c.what;
    }
}
