// Standard input and output, pieces and the tar filter, through the program.
#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdio>

#include <cstdio>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"

namespace {

std::string program() { return shellQuoted(nimboltBinary()); }

// The entries of an archive, each decoded on its own as a decoder that knows
// nothing of pieces would restore it: names and data in archive order.
std::vector<std::pair<std::string, Bytes>> entriesOf(const std::string& path) {
    std::vector<std::pair<std::string, Bytes>> entries;
    ArchiveReader reader(path, ArchiveReader::Lock::shared);
    while (reader.nextEntry()) {
        CodingContext context;
        const DecodedEntry entry = readEntry(context, reader.file(), path, reader.entryNumber());
        entries.emplace_back(entry.name, Bytes(entry.data->begin(), entry.data->begin() + entry.data->capacity));
    }
    return entries;
}

}  // namespace

// Every trick through a pipe both ways: cat f | e -f- - | d -c - gives f back,
// and standard output carries the data only (the console goes to standard error).
TEST(Pipes, EveryTrickRoundTripsThroughPipes) {
    REQUIRE_CORPUS();
    TempDir dir;
    const struct {
        const char* file;
        const char* trick;
    } cases[] = {
        {"alice29.txt", "-t0"}, {"html", "-t1"},         {"alice29.txt", "-t2"},
        {"memdisk", "-t3"},     {"camera.pgm", "-t4"},    {"urls.10K", "-t5"},
        {"empty", "-t0"},       {"asyoulik.txt", "-a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.trick);
        const std::string source = shellQuoted(corpusDir() + "/" + c.file);
        const CommandResult piped = runCommand(
            "(cat " + source + " | " + program() + " e -m96 " + c.trick + " -f- - 2>/dev/null | " + program() +
                " d -c - 2>/dev/null | cmp - " + source + " && echo same)",
            dir.path);
        EXPECT_EQ(piped.output, "same\n") << piped.output;
        EXPECT_EQ(piped.exitCode, 0);
    }
    // Nothing but the archive reaches standard output; the name of standard input is "stdin" unless -i names it.
    const CommandResult named =
        runCommand("(echo hello | " + program() + " e -m48 -inotes.txt -f- - 2>/dev/null > n.nbt; " + program() +
                       " l n.nbt | grep -c notes.txt; " + program() + " d -c n.nbt 2>/dev/null)",
                   dir.path);
    EXPECT_EQ(named.output, "1\nhello\n");
}

// A stream cut into pieces (-s1: 1 MB) restores as one file under its name,
// through d and through d -c; each piece is an ordinary entry named
// stdin.000001, ... whose data, restored one by one as any decoder of the
// format would, join to the whole.
TEST(Pipes, PiecesJoinAndStayOrdinaryEntries) {
    REQUIRE_CORPUS();
    TempDir dir;
    const std::string source = corpusDir() + "/gcide-8M.txt";
    const CommandResult written = runCommand(
        "(" + program() + " e -m48 -o4 -s1 -j4 -f- - < " + shellQuoted(source) + " > pieces.nbt)", dir.path);
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_TRUE(contains(written.output, "stdin: 8,388,606 -> ")) << written.output;
    EXPECT_TRUE(contains(written.output, " in 8 pieces")) << written.output;
    EXPECT_EQ(written.output.find('\b'), std::string::npos) << "off a terminal the line is written whole";

    const auto entries = entriesOf(dir.file("pieces.nbt"));
    ASSERT_EQ(entries.size(), 8u);
    Bytes joined;
    for (size_t i = 0; i < entries.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "stdin.%06zu", i + 1);
        EXPECT_EQ(entries[i].first, name);
        joined.insert(joined.end(), entries[i].second.begin(), entries[i].second.end());
    }
    EXPECT_EQ(joined, readFileBytes(source));

    ASSERT_EQ(runCommand("mkdir out", dir.path).exitCode, 0);
    const CommandResult restored = runNimbolt("d ../pieces.nbt", dir.file("out"));
    EXPECT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(runCommand("(ls out)", dir.path).output, "stdin\n");
    EXPECT_EQ(readFileBytes(dir.file("out/stdin")), readFileBytes(source));
    EXPECT_EQ(runCommand("(" + program() + " d -c pieces.nbt 2>/dev/null | cmp - " + shellQuoted(source) +
                             " && echo same)",
                         dir.path)
                  .output,
              "same\n");
    EXPECT_EQ(runNimbolt("t pieces.nbt", dir.path).exitCode, 0);

    // A file cut with -s gives the same archive on one worker and on four.
    const std::string file = shellQuoted(source);
    EXPECT_EQ(runCommand("((" + program() + " e -m48 -o4 -s2 -j1 -f- " + file + " 2>/dev/null | cksum; " + program() +
                             " e -m48 -o4 -s2 -j4 -f- " + file + " 2>/dev/null | cksum) | uniq | wc -l)",
                         dir.path)
                  .output,
              "1\n");
}

// A file cut with -s: l shows one row for the whole with its piece count
// (and the pieces' packed bytes), and the entries, each decoded on its own as
// a decoder that knows nothing of pieces restores them, join with cat to the file.
TEST(Pipes, ListShowsTheWholeAndPiecesJoinAsFiles) {
    REQUIRE_CORPUS();
    TempDir dir;
    const std::string source = corpusDir() + "/lcet10.txt";
    ASSERT_EQ(runCommand("(cat " + shellQuoted(source) + " " + shellQuoted(source) + " " + shellQuoted(source) +
                             " > three.txt && " + program() +
                             " e -m48 -o2 -s1 -fa.nbt three.txt " + shellQuoted(corpusDir() + "/alice29.txt") +
                             " > /dev/null)",
                         dir.path)
                  .exitCode,
              0);
    const auto entries = entriesOf(dir.file("a.nbt"));
    ASSERT_EQ(entries.size(), 3u) << "1,280,262 bytes in 1 MB pieces, and alice29.txt";
    Bytes joined;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].first, "three.txt.00000" + std::to_string(i + 1));
        joined.insert(joined.end(), entries[i].second.begin(), entries[i].second.end());
    }
    EXPECT_EQ(joined, readFileBytes(dir.file("three.txt")));

    const CommandResult listed = runNimbolt("l a.nbt", dir.path);
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_FALSE(contains(listed.output, "three.txt.00000")) << listed.output;
    size_t rows = 0;
    for (size_t at = 0, end; at < listed.output.size(); at = end + 1) {
        end = listed.output.find('\n', at);
        if (end == std::string::npos)
            end = listed.output.size();
        const std::string line = listed.output.substr(at, end - at);
        if (!contains(line, "three.txt"))
            continue;
        ++rows;
        EXPECT_TRUE(contains(line, "1,280,262 ")) << line;
        // l reads the header streams only: the whole's CRC-32 as its last piece holds it.
        const Bytes whole = readFileBytes(dir.file("three.txt"));
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32(0L, whole.data(), static_cast<uInt>(whole.size()))));
        EXPECT_TRUE(contains(line, std::string(" ") + crc + " ")) << line;
        EXPECT_EQ(line.substr(line.size() - 21), " three.txt (2 pieces)") << line;
    }
    EXPECT_EQ(rows, 1u) << listed.output;
    EXPECT_TRUE(contains(listed.output, "alice29.txt")) << listed.output;
    EXPECT_TRUE(contains(listed.output, " 3 entries")) << listed.output;
}

// A run into a file archive that fails on a later piece (here the file-size
// limit stops the archive's growth) leaves the archive as it was before the
// whole, with no piece of it and no journal; an archive it would have created
// is not left at all.
TEST(Pipes, AFailedRunKeepsNoPieceOfItsWhole) {
    TempDir dir;
    // 4,000,000 bytes that do not compress: four 1 MB pieces of about their own size.
    Bytes noise(4000000);
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 23);
    }
    writeFileBytes(dir.file("noise.bin"), noise);
    ASSERT_EQ(runCommand("(echo first > first.txt && " + program() + " e -m48 -fa.nbt first.txt > /dev/null)",
                         dir.path)
                  .exitCode,
              0);
    const Bytes before = readFileBytes(dir.file("a.nbt"));
    // 3000 blocks: 1.5 MB (dash) or 3 MB (bash): the second or the third piece does not fit.
    const struct {
        const char* archive;
        bool existed;
    } cases[] = {{"a.nbt", true}, {"new.nbt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const CommandResult failed = runCommand(
            "(ulimit -f 3000; exec " + program() + " e -m48 -o2 -j2 -s1 -f" + c.archive + " noise.bin)", dir.path);
        EXPECT_EQ(failed.exitCode, 255) << failed.output;
        EXPECT_TRUE(contains(failed.output, "File too large")) << failed.output;
        if (c.existed) {
            EXPECT_EQ(readFileBytes(dir.file(c.archive)), before);
        }
        EXPECT_EQ(runCommand("(ls -A)", dir.path).output, "a.nbt\nfirst.txt\nnoise.bin\n");
    }
    EXPECT_EQ(runNimbolt("t a.nbt", dir.path).exitCode, 0);
}

// A piece missing, repeated or out of order is damage that names the piece;
// d leaves no file, d -c exits non-zero after what it wrote.
TEST(Pipes, BrokenRunsOfPiecesAreDamageNamingThePiece) {
    REQUIRE_CORPUS();
    TempDir dir;
    const std::string source = corpusDir() + "/lcet10.txt";
    // Three copies of lcet10 (1,280,262 bytes) make two 1 MB pieces, and a
    // short entry of another name goes between them in one of the cases.
    ASSERT_EQ(runCommand("(cat " + shellQuoted(source) + " " + shellQuoted(source) + " " + shellQuoted(source) +
                             " > big.txt; " + program() + " e -m48 -o2 -s1 -f- - < big.txt > whole.nbt 2>/dev/null; " +
                             "head -c 2000 big.txt | " + program() + " e -m48 -o2 -iother -f- - > other.nbt 2>/dev/null)",
                         dir.path)
                  .exitCode,
              0);
    // Cut the archive into its entries (each starts with the entry magic).
    const Bytes pieces = readFileBytes(dir.file("whole.nbt"));
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= pieces.size(); ++at)
        if (pieces[at] == 0xA4 && pieces[at + 1] == 0x93 && pieces[at + 2] == 0x8B && pieces[at + 3] == 0xEF)
            starts.push_back(at);
    ASSERT_EQ(starts.size(), 2u) << "1,280,262 bytes in 1 MB pieces";
    starts.push_back(pieces.size());
    auto part = [&](size_t i) { return Bytes(pieces.begin() + starts[i], pieces.begin() + starts[i + 1]); };
    const Bytes other = readFileBytes(dir.file("other.nbt"));
    const struct {
        const char* label;
        std::vector<Bytes> parts;
        const char* message;
    } cases[] = {
        {"last piece missing", {part(0)}, "piece stdin.000002 is missing (the archive ends)"},
        {"first piece missing", {part(1)}, "piece stdin.000001 is missing (the first piece found is stdin.000002)"},
        {"repeated", {part(0), part(0), part(1)}, "piece stdin.000001 is repeated"},
        {"swapped", {part(1), part(0)}, "piece stdin.000001 is missing"},
        {"another entry between", {part(0), other, part(1)}, "piece stdin.000002 is missing (the next entry is other)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes broken;
        for (const Bytes& piece : c.parts)
            broken.insert(broken.end(), piece.begin(), piece.end());
        writeFileBytes(dir.file("broken.nbt"), broken);
        ASSERT_EQ(runCommand("rm -rf out && mkdir out", dir.path).exitCode, 0);
        const CommandResult restored = runNimbolt("d ../broken.nbt", dir.file("out"));
        EXPECT_EQ(restored.exitCode, 255) << restored.output;
        EXPECT_TRUE(contains(restored.output, c.message)) << restored.output;
        EXPECT_EQ(runCommand("(ls -A out)", dir.path).output, "") << "no file and no temporary is left";
        const CommandResult streamed = runCommand("(" + program() + " d -c broken.nbt > /dev/null)", dir.path);
        EXPECT_EQ(streamed.exitCode, 255) << streamed.output;
        EXPECT_TRUE(contains(streamed.output, c.message)) << streamed.output;
    }
}

// The archive never goes to a terminal; a lone "-" is standard input, not an unknown switch.
TEST(Pipes, ArchiveToATerminalIsRefused) {
    TempDir dir;
    const TerminalRun run = runOnTerminal({"e", "-f-", "-"}, dir.path, "");
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_TRUE(contains(run.output, "compressed data not written to a terminal")) << run.output;
}

// tar -I 'nimbolt -z' both ways over a tree of corpus files, with switches in the quoted command.
TEST(Pipes, TarUsesTheFilterBothWays) {
    REQUIRE_CORPUS();
    if (runCommand("tar --version >/dev/null 2>&1", ".").exitCode != 0)
        GTEST_SKIP() << "no tar on this machine";
    TempDir dir;
    const std::string corpus = shellQuoted(corpusDir());
    ASSERT_EQ(runCommand("(mkdir -p src/text src/bin && cp " + corpus + "/alice29.txt " + corpus + "/html src/text/ && cp " +
                             corpus + "/memdisk " + corpus + "/camera.pgm src/bin/)",
                         dir.path)
                  .exitCode,
              0);
    for (const char* filter : {"-z", "-z -t1 -m96 -j4"}) {
        SCOPED_TRACE(filter);
        const std::string command = program() + " " + filter;
        const CommandResult packed =
            runCommand("(rm -rf out && tar -I '" + command + "' -cf src.tar.nbt src 2>&1)", dir.path);
        EXPECT_EQ(packed.exitCode, 0) << packed.output;
        EXPECT_EQ(packed.output, "") << "the filter prints nothing";
        const CommandResult unpacked =
            runCommand("(mkdir out && tar -I '" + program() + " -z' -xf src.tar.nbt -C out 2>&1 && diff -r src out/src && echo same)",
                       dir.path);
        EXPECT_EQ(unpacked.output, "same\n") << unpacked.output;
    }
    // Damage reaches tar as a failing filter.
    const CommandResult damaged = runCommand(
        "(head -c 2000 src.tar.nbt > cut.tar.nbt; " + program() + " -z -d < cut.tar.nbt > /dev/null)", dir.path);
    EXPECT_NE(damaged.exitCode, 0) << damaged.output;
}
