// The entry trailer through the program: round trips with and without it (-p),
// exact Unix modes and times, the checksum that stops damaged data, and
// hand-made entries whose trailers follow the trailer rule or break it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/archive/entry_trailer.h"
#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

namespace {

// Runs the real program in temporary directories and checks what it restores, prints and returns
// as its exit code. Most tests encode with e, decode with d into a subdirectory so that restored
// files cannot meet their sources, and then compare contents, modes and times; t and l are run
// where their verdicts matter. One test builds entries byte by byte to reach trailers that the
// encoder is not asked to write. The dictionary tests make their own word files and identify them
// by a fingerprint, the checksum of the whole file as eight hex digits.
struct Stamp {
    unsigned mode;
    int64_t nanoseconds;
};

// The mask 07777 keeps the set-ID and sticky bits along with the permissions. Times before 1970
// come out negative and still exact, because tv_nsec counts forward from tv_sec. Signed 64-bit
// nanoseconds reach into the year 2262, so the stamp from 2200 fits. A path that cannot be read
// gives zeros.
Stamp stampOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return {0, 0};
    return {static_cast<unsigned>(info.st_mode & 07777),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// A failed ASSERT leaves only this helper: the test is marked as failed, but its caller goes on.
// The chmod can follow the touch because changing the mode does not alter the modification time.
void setStamp(const std::string& path, unsigned mode, const char* time) {
    ASSERT_EQ(system(("touch -d '" + std::string(time) + "' '" + path + "'").c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

}  // namespace

TEST(TrailerProgram, ModesAndTimesComeBackExactly) {
    // The times cover one before 1970, one beyond 32-bit seconds and one with a plain half second,
    // the first two with digits down to the nanosecond. The modes include one without write
    // permission, which d must set without hindering its own writing of the contents.
    const struct {
        const char* name;
        unsigned mode;
        const char* time;
    } files[] = {
        {"private.txt", 0600, "1969-07-20 20:17:40.123456789 UTC"},
        {"script.sh", 0755, "2200-02-03 04:05:06.000000001 UTC"},
        {"readonly.txt", 0444, "2021-06-07 08:09:10.5 UTC"},
    };
    TempDir dir;
    std::string names;
    for (const auto& f : files) {
        writeFileBytes(dir.file(f.name), bytesOf(std::string("contents of ") + f.name + "\n"));
        setStamp(dir.file(f.name), f.mode, f.time);
        names += std::string(" ") + f.name;
    }
    const CommandResult encoded = runNimbolt("e -m48 -fall.nbt" + names, dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const CommandResult decoded = runNimbolt("d ../all.nbt", dir.file("out"));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Stamp original = stampOf(dir.file(f.name));
        const Stamp restored = stampOf(dir.file(std::string("out/") + f.name));
        EXPECT_EQ(restored.mode, f.mode);
        // The expected time is read back from the source file instead of being computed from the
        // text, so it is compared as the file system really stored it.
        EXPECT_EQ(restored.nanoseconds, original.nanoseconds);
        EXPECT_EQ(readFileBytes(dir.file(std::string("out/") + f.name)), readFileBytes(dir.file(f.name)));
    }
}

// The stored mode is 04755, and stampOf keeps the set-ID bits in its result, so a restored
// set-user-ID bit would show up as 04755 instead of 0755.
TEST(TrailerProgram, SetIdBitsAreNotRestoredForOrdinaryUsers) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as the superuser, who keeps set-ID bits";
    TempDir dir;
    writeFileBytes(dir.file("tool"), bytesOf("#!/bin/sh\n"));
    ASSERT_EQ(chmod(dir.file("tool").c_str(), 04755), 0);
    ASSERT_EQ(runNimbolt("e -m48 tool", dir.path).exitCode, 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(runNimbolt("d ../tool.nbt", dir.file("out")).exitCode, 0);
    EXPECT_EQ(stampOf(dir.file("out/tool")).mode, 0755u);
}

TEST(TrailerProgram, CorpusRoundTripsWithAndWithoutTrailer) {
    REQUIRE_CORPUS();
    const struct {
        const char* file;
        const char* trick;
    } cases[] = {
        {"alice29.txt", "-t2"},
        {"memdisk", "-t0"},
        {"random_org_10k.bin", ""},
        {"alsa-Front_Center.wav", "-t4"},
    };
    for (const auto& c : cases) {
        for (const char* plain : {"", "-p"}) {
            SCOPED_TRACE(std::string(c.file) + " " + c.trick + " " + plain);
            TempDir dir;
            const std::string source = corpusDir() + "/" + c.file;
            const CommandResult encoded =
                runNimbolt(std::string("e -m48 -fc.nbt ") + c.trick + " " + plain + " '" + source + "'", dir.path);
            ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
            ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
            const CommandResult decoded = runNimbolt("d ../c.nbt", dir.file("out"));
            ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
            const std::string restored = dir.file(std::string("out/") + c.file);
            EXPECT_EQ(readFileBytes(restored), readFileBytes(source));
            // With -p the entry has no trailer to carry mode and time, so only the contents can be
            // compared.
            if (*plain == '\0') {
                EXPECT_EQ(stampOf(restored).mode, stampOf(source).mode);
                EXPECT_EQ(stampOf(restored).nanoseconds, stampOf(source).nanoseconds);
            }
        }
    }
}

TEST(TrailerProgram, DamagedDataFailTheChecksumAndLeaveNoFile) {
    // Random bytes are kept in the stored form: a changed byte decodes to
    // data of the right length, which only the checksum notices.
    TempDir dir;
    const Bytes data = randomBytes(3000, 12);
    writeFileBytes(dir.file("r.bin"), data);
    for (const char* plain : {"", "-p"}) {
        SCOPED_TRACE(*plain ? "without trailer" : "with trailer");
        const std::string archive = *plain ? "plain.nbt" : "r.nbt";
        ASSERT_EQ(runNimbolt(std::string("e -m48 ") + plain + " -f" + archive + " r.bin", dir.path).exitCode, 0);
        Bytes damaged = readFileBytes(dir.file(archive));
        // Flips a single bit 100 bytes before the end, within the stored data and not in the
        // headers. The length of the archive stays the same, so nothing but the contents can give
        // the damage away.
        damaged[damaged.size() - 100] ^= 0x10;
        // Each damaged archive gets a directory of its own, so an r.bin found there can only come
        // from this decode and not from the source or the other round.
        const std::string inner = dir.file(*plain ? "plain" : "trailer");
        ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
        writeFileBytes(inner + "/a.nbt", damaged);
        const CommandResult decoded = runNimbolt("d a.nbt", inner);
        if (*plain) {
            // The fault the checksum exists for: wrong data and success.
            EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
            EXPECT_NE(readFileBytes(inner + "/r.bin"), data);
        } else {
            EXPECT_EQ(decoded.exitCode, 255);
            EXPECT_TRUE(contains(decoded.output, "\nError: a.nbt: entry 1 (r.bin): checksum mismatch!\n"))
                << decoded.output;
            EXPECT_FALSE(fileExists(inner + "/r.bin"));
        }
    }
}

// The trailer rule: nothing after the trick bytes is an entry without
// checksum; records that include 'K' are checked; anything else is damage,
// for d (which then leaves no file), t and l alike.
TEST(TrailerProgram, CraftedTrailers) {
    const Bytes data = bytesOf("hand-made entry\n");
    const Bytes k = checksumRecord(data);
    // A record is a tag byte, a length byte and that many bytes of value, with numbers in
    // big-endian order. The 'M' record holds 0x01A4, which is mode 0644, and the 'T' record holds
    // the eight-byte number 1.
    const Bytes stamps = {'M', 2, 0x01, 0xA4, 'T', 8, 0, 0, 0, 0, 0, 0, 0, 1};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Bytes otherChecksum = k;
    otherChecksum.back() ^= 1;
    Bytes tagDamaged = k;
    tagDamaged[0] ^= 0x04;  // 'K' becomes 'O', a tag this program does not know
    Bytes lengthDamaged = k;
    // The length goes from 4 to 3 and the last byte is dropped to match, so the stamps that follow
    // still parse as records. Without the pop_back the walk would go out of step, and the case
    // would no longer be sure to test the length of 'K'.
    lengthDamaged[1] = 3;
    lengthDamaged.pop_back();
    // The verdict decides which output is expected from all three commands: the first two values
    // restore the file, the last two must fail.
    enum Verdict { kNoChecksum, kChecked, kMismatch, kDamaged };
    const struct {
        const char* label;
        Bytes trailer;
        Verdict verdict;
        const char* damage;  // what the message says is wrong
    } cases[] = {
        {"no remainder", {}, kNoChecksum, ""},
        {"good records", join({k, stamps}), kChecked, ""},
        {"unknown tags with K present", join({{'Z', 3, 'a', 'b', 'c'}, k, {0xEE, 0}}), kChecked, ""},
        {"records in another order", join({stamps, k}), kChecked, ""},
        {"wrong checksum", join({otherChecksum, stamps}), kMismatch, ""},
        {"garbage remainder", {0x55, 0x13, 0x02}, kDamaged, "not a sequence of records"},
        {"a record cut short", {'K', 4, 1, 2}, kDamaged, "not a sequence of records"},
        {"K tag damaged", join({tagDamaged, stamps}), kDamaged, "no checksum record"},
        {"K length damaged", join({lengthDamaged, stamps}), kDamaged, "'K' record of 3 bytes"},
        {"records without K", stamps, kDamaged, "no checksum record"},
        {"a known tag with another length", join({k, {'M', 3, 1, 2, 3}}), kDamaged, "'M' record of 3 bytes"},
        {"K twice", join({k, k}), kDamaged, "two 'K' records"},
        {"a folder stamp without its folder", join({k, {'D', 10, 1, 0xED, 0, 0, 0, 0, 0, 0, 0, 0}}), kDamaged,
         "1 'D' records for a folder of 0 components"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        HandMadeEntry entry;
        entry.name = "h.txt";
        // The single zero is the entry's trick byte; whatever follows it is what the program reads
        // as the trailer. An empty trailer therefore leaves no remainder, which is the case
        // without a checksum.
        entry.trickBytes = join({{0}, c.trailer});
        entry.dataStreams = storedCodedStream(data);
        entry.fileLength = static_cast<uint32_t>(data.size());
        writeFileBytes(dir.file("h.nbt"), buildEntry(entry));
        // All three commands share this wording: d wraps it in \"Error: ...!\", while t and l put
        // \"nimbolt: \" in front of it.
        const std::string message = c.verdict == kMismatch
                                        ? "h.nbt: entry 1 (h.txt): checksum mismatch"
                                        : std::string("h.nbt: entry 1 (h.txt): damaged trailer (") + c.damage + ")";
        const bool restores = c.verdict == kNoChecksum || c.verdict == kChecked;

        const CommandResult decoded = runNimbolt("d h.nbt", dir.path);
        const CommandResult tested = runNimbolt("t h.nbt", dir.path);
        const CommandResult listed = runNimbolt("l h.nbt", dir.path);
        if (restores) {
            EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
            EXPECT_EQ(readFileBytes(dir.file("h.txt")), data);
            EXPECT_EQ(tested.exitCode, 0) << tested.output;
            EXPECT_TRUE(contains(tested.output, c.verdict == kChecked ? "h.txt: OK\n" : "h.txt: OK (no checksum)\n"))
                << tested.output;
            EXPECT_EQ(listed.exitCode, 0) << listed.output;
            EXPECT_TRUE(contains(listed.output, c.verdict == kChecked ? " OK " : " no checksum ")) << listed.output;
        } else {
            // d must fail without leaving h.txt behind. t and l must also exit with 255, so a
            // script can rely on the exit code alone.
            EXPECT_EQ(decoded.exitCode, 255);
            EXPECT_TRUE(contains(decoded.output, "\nError: " + message + "!\n")) << decoded.output;
            EXPECT_FALSE(fileExists(dir.file("h.txt")));
            EXPECT_EQ(tested.exitCode, 255) << tested.output;
            EXPECT_TRUE(contains(tested.output, "h.txt: FAILED\n")) << tested.output;
            EXPECT_TRUE(contains(tested.output, "nimbolt: " + message + "\n")) << tested.output;
            EXPECT_EQ(listed.exitCode, 255) << listed.output;
            EXPECT_TRUE(contains(listed.output, c.verdict == kMismatch ? " MISMATCH " : " damaged trailer "))
                << listed.output;
            // For a mismatch the word in the listing row is enough here; for a damaged trailer l
            // must also print the reason, since the row does not say which rule was broken.
            if (c.verdict == kDamaged) {
                EXPECT_TRUE(contains(listed.output, "nimbolt: " + message + "\n")) << listed.output;
            }
        }
    }
}

namespace {

// A dictionary file of one record holding `words`.
Bytes dictionaryFile(const std::vector<std::string>& words) {
    Bytes block;
    for (const std::string& word : words) {
        block.insert(block.end(), word.begin(), word.end());
        block.push_back(0);
    }
    Bytes file;
    appendLittleEndian(file, static_cast<uint32_t>(block.size()), 4);
    appendLittleEndian(file, static_cast<uint32_t>(words.size()), 4);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

// The padding to eight digits matters, because the tests look for this exact text in the output of
// l -w and in error messages.
std::string fingerprint(const Bytes& file) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", dataChecksum(file.data(), file.size()));
    return text;
}

// The order counts: the same words reversed make a file with another fingerprint, which one test
// below uses as the wrong dictionary.
const std::vector<std::string> kCommonWords = {"the", "of",   "and", "to",   "in",  "a",    "is",  "that",
                                               "for", "it",   "as",  "was",  "with", "be",  "by",  "on",
                                               "not", "he",   "this", "are", "or",  "his", "from", "at"};

// English-like text made of the common words, which the text trick word-codes.
Bytes commonText() {
    std::string text;
    uint32_t state = 7;
    for (int line = 0; line < 400; ++line) {
        for (int word = 0; word < 12; ++word) {
            state = state * 1103515245 + 12345;
            text += (word == 0 ? "" : " ") + kCommonWords[(state >> 16) % kCommonWords.size()];
        }
        text += ".\n";
    }
    return bytesOf(text);
}

}  // namespace

TEST(TrailerProgram, WrongDictionaryInTheCurrentDirectoryIsPassedOver) {
    // The program's own dictionary (beside the executable) codes the entry; a
    // different one then lies in the directory the archive is restored in.
    const std::string ownDictionary = nimboltBinary().substr(0, nimboltBinary().rfind('/')) + "/EnWiki.fsd";
    if (!fileExists(ownDictionary))
        GTEST_SKIP() << "no dictionary beside " << nimboltBinary();
    TempDir dir;
    const Bytes text = commonText();
    writeFileBytes(dir.file("words.txt"), text);
    ASSERT_EQ(runNimbolt("e -m48 -t2 -fw.nbt words.txt", dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("e -m48 -t2 -p -fwp.nbt words.txt", dir.path).exitCode, 0);
    // Makes sure that the entry really was word coded with the program's own dictionary; otherwise
    // the decode below would succeed without showing anything.
    const CommandResult listed = runNimbolt("l -w w.nbt", dir.path);
    EXPECT_TRUE(contains(listed.output, " " + fingerprint(readFileBytes(ownDictionary)) + " ")) << listed.output;

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    std::vector<std::string> reversed(kCommonWords.rbegin(), kCommonWords.rend());
    // The stray file has the name the program looks for and a valid layout, so only the
    // fingerprint in the trailer can rule it out.
    writeFileBytes(dir.file("out/EnWiki.fsd"), dictionaryFile(reversed));
    const CommandResult decoded = runNimbolt("d ../w.nbt", dir.file("out"));
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(readFileBytes(dir.file("out/words.txt")), text);

    // Without the trailer the stray file is taken: other words or an error.
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    writeFileBytes(dir.file("plain/EnWiki.fsd"), dictionaryFile(reversed));
    const CommandResult plain = runNimbolt("d ../wp.nbt", dir.file("plain"));
    // Either outcome is accepted, since a wrong dictionary may make the decode fail or just yield
    // other words; only the correct text would be a surprise.
    EXPECT_TRUE(plain.exitCode != 0 || readFileBytes(dir.file("plain/words.txt")) != text) << plain.output;
}

// The file made here lies in the current directory while encoding and is used even if the program
// has a dictionary of its own, as the fingerprint in the listing proves. When decoding, neither
// the other file in out nor the program's own dictionary matches it.
TEST(TrailerProgram, NoMatchingDictionaryNamesTheFingerprintAndTheFilesTried) {
    const std::string ownDictionary = nimboltBinary().substr(0, nimboltBinary().rfind('/')) + "/EnWiki.fsd";
    TempDir dir;
    const Bytes made = dictionaryFile(kCommonWords);
    writeFileBytes(dir.file("EnWiki.fsd"), made);
    writeFileBytes(dir.file("words.txt"), commonText());
    ASSERT_EQ(runNimbolt("e -m48 -t2 -fw.nbt words.txt", dir.path).exitCode, 0);
    const CommandResult listed = runNimbolt("l -w w.nbt", dir.path);
    ASSERT_TRUE(contains(listed.output, " " + fingerprint(made) + " ")) << listed.output;

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const Bytes other = dictionaryFile({"alpha", "beta", "gamma"});
    writeFileBytes(dir.file("out/EnWiki.fsd"), other);
    const CommandResult decoded = runNimbolt("d ../w.nbt", dir.file("out"));
    EXPECT_EQ(decoded.exitCode, 255);
    EXPECT_TRUE(contains(decoded.output, "no word dictionary " + fingerprint(made) + " found, tried EnWiki.fsd (" +
                                             fingerprint(other) + ")"))
        << decoded.output;
    // The dictionary beside the program is optional, so the message has to name it as tried only
    // where it exists. This lets the test run without skipping.
    if (fileExists(ownDictionary)) {
        EXPECT_TRUE(contains(decoded.output, ownDictionary + " (" + fingerprint(readFileBytes(ownDictionary)) + ")"))
            << decoded.output;
    }
    EXPECT_FALSE(fileExists(dir.file("out/words.txt")));
    // t says the same, and names the entry.
    const CommandResult tested = runNimbolt("t ../w.nbt", dir.file("out"));
    EXPECT_EQ(tested.exitCode, 255);
    EXPECT_TRUE(contains(tested.output, "w.nbt: entry 1 (words.txt): no word dictionary " + fingerprint(made)))
        << tested.output;
}

TEST(TrailerProgram, AFolderNameThatLooksLikeADictionaryRecordStillDecodes) {
    // The folder's record comes after the dictionary's, and its name holds the
    // bytes of a 'W' record naming a fingerprint no file has.
    const std::string ownDictionary = nimboltBinary().substr(0, nimboltBinary().rfind('/')) + "/EnWiki.fsd";
    if (!fileExists(ownDictionary))
        GTEST_SKIP() << "no dictionary beside " << nimboltBinary();
    TempDir dir;
    // The six bytes are 'W', the length 4 and four bytes of value, a complete record to anyone
    // searching for the tag instead of stepping from record to record by length. The literal is
    // split because \\x04abcd would be read as one long hex escape.
    const std::string folder = std::string("W\x04", 2) + "abcd";
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tree/" + folder).c_str(), 0755), 0);
    const Bytes text = commonText();
    writeFileBytes(dir.file("tree/" + folder + "/words.txt"), text);
    // The folder is reached through its parent tree, so the control character in its name never
    // has to pass through the shell.
    const CommandResult encoded = runNimbolt("e -m48 -t2 -r -ftree.nbt tree", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const CommandResult decoded = runNimbolt("d ../tree.nbt", dir.file("out"));
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(readFileBytes(dir.file("out/tree/" + folder + "/words.txt")), text);
}

TEST(TrailerProgram, AutomaticTrickWritesTheTrailerOfTheChosenCandidate) {
    // -a codes every candidate with its own trailer: the dictionary record
    // only where the chosen candidate was word coded.
    TempDir dir;
    writeFileBytes(dir.file("words.txt"), commonText());
    writeFileBytes(dir.file("noise.bin"), randomBytes(3000, 5));
    writeFileBytes(dir.file("EnWiki.fsd"), dictionaryFile(kCommonWords));
    const CommandResult encoded = runNimbolt("e -m48 -a -fauto.nbt words.txt noise.bin", dir.path);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    ASSERT_TRUE(contains(encoded.output, "words.txt: ")) << encoded.output;
    const CommandResult listed = runNimbolt("l -w auto.nbt", dir.path);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Whether the chosen candidate word coded: the same switches, given by hand, tell.
    const size_t from = encoded.output.find("(-t", encoded.output.find("words.txt: "));
    ASSERT_NE(from, std::string::npos) << encoded.output;
    // Cuts out the text between the parentheses. The search for the closing one starts at \" -o\",
    // so a parenthesis inside the -t part does not end it early. With \"(-t2 -o4)\" at position 10
    // the closing one is at 18, and 18 - 10 - 1 = 7 characters remain.
    const std::string switches = encoded.output.substr(from + 1, encoded.output.find(')', encoded.output.find(" -o", from)) - from - 1);
    const size_t order = switches.find(" -o");
    ASSERT_NE(order, std::string::npos) << switches;
    // Only the part before \" -o\" is quoted, as one shell argument; the rest keeps its spaces and
    // splits into separate switches.
    const std::string words = "'" + switches.substr(0, order) + "'" + switches.substr(order);
    ASSERT_EQ(runNimbolt("e -m48 " + words + " -ffixed.nbt words.txt", dir.path).exitCode, 0) << switches;
    const CommandResult fixed = runNimbolt("l -w fixed.nbt", dir.path);
    const bool wordCoded = contains(fixed.output, " " + fingerprint(dictionaryFile(kCommonWords)) + " ");
    // Compares the two runs instead of expecting a fixed answer, so the test holds whichever
    // candidate -a chooses. Both runs take place in the same directory and find the same
    // EnWiki.fsd.
    EXPECT_EQ(contains(listed.output, " " + fingerprint(dictionaryFile(kCommonWords)) + " "), wordCoded)
        << encoded.output << listed.output;
    const CommandResult tested = runNimbolt("t auto.nbt", dir.path);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_TRUE(contains(tested.output, "words.txt: OK\nnoise.bin: OK\n")) << tested.output;
}
