// Each entry is decoded once: the closing record names the trailer, and with
// it the word dictionary, before the tricks run. Entries written before it
// (tests/app/fixtures) still decode by the backward scan, retrying when bytes
// only looked like the dictionary's record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/archive/archive_entry.h"
#include "app/files/platform_files.h"
#include "engine/stream_coder.h"
#include "tests/app/source_file.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"
#include "tricks/text/text_trick.h"
#include "tricks/text/word_coding.h"
#include "tricks/trick_table.h"

namespace {

// The first entry of the archive `bytes`, decoded in memory.
DecodedEntry firstEntry(const Bytes& bytes) {
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()) + 4, bytes.size() - 4, "rb");
    if (file == nullptr)
        throw std::runtime_error("fmemopen failed");
    CodingContext context;
    DecodedEntry entry = readEntry(context, file, "a.nbt", 1);
    std::fclose(file);
    return entry;
}

// The entry `encodeEntryBytes` writes for the file `name` below `dir` holding
// `data`, stored with the folder `folder` ("" for none).
Bytes entryOf(const TempDir& dir, const std::string& name, const Bytes& data, const char* trick,
              const std::string& folder = "", bool autoTrick = false) {
    FileListEntry file = sourceFileOf(dir, name, data);
    file.folder = folder;
    if (!folder.empty())
        file.folderStamps = {{0755, 1600000000000000000}};
    EntrySettings settings;
    settings.megabytes = 48;
    settings.trickText = trick;
    settings.autoTrick = autoTrick;
    CodingContext context;
    Bytes entry;
    encodeEntryBytes(context, file, settings, entry);
    return entry;
}

Bytes wordyText() {
    const Bytes corpusText = corpusDir().empty() ? Bytes() : readFileBytes(corpusDir() + "/alice29.txt");
    if (!corpusText.empty())
        return Bytes(corpusText.begin(), corpusText.begin() + 12000);
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "The archive holds every file of the run and its name with care.\n";
    return bytesOf(text);
}

struct DictionaryHere {
    TempDir dir;
    ScopedDirectory inside{dir.path};
    DictionaryHere() {
        initEngineTables();
        initTextTables();
        writeFileBytes(dir.file("EnWiki.fsd"), readFileBytes(dictionaryDirectory() + "/EnWiki.fsd"));
    }
};

}  // namespace

TEST(DecodeOnce, AWordCodedEntryRunsTheTrickChainOnce) {
    DictionaryHere here;
    const Bytes text = wordyText();
    const DecodedEntry entry = firstEntry(entryOf(here.dir, "words.txt", text, "2"));
    EXPECT_EQ(Bytes(entry.data->begin(), entry.data->begin() + entry.data->capacity), text);
    EXPECT_TRUE(entry.trailer.closed);
    EXPECT_TRUE(entry.trailer.hasDictionary);
    EXPECT_EQ(entry.trickChainPasses, 1u);
}

TEST(DecodeOnce, AFolderThatLooksLikeADictionaryRecordNoLongerCostsAPass) {
    DictionaryHere here;
    const Bytes text = wordyText();
    // The folder's bytes read as a 'W' record naming a fingerprint no file has.
    const std::string folder = std::string("W\x04", 2) + "abcd";
    const DecodedEntry entry = firstEntry(entryOf(here.dir, "words.txt", text, "2", folder));
    EXPECT_EQ(Bytes(entry.data->begin(), entry.data->begin() + entry.data->capacity), text);
    EXPECT_EQ(entry.trailer.folder, folder);
    EXPECT_EQ(entry.trickChainPasses, 1u);

    // The same entry from the earlier build (no closing record): the backward
    // scan takes the folder's bytes first and decodes again.
    const DecodedEntry earlier = firstEntry(readFileBytes(sourceDir() + "/tests/app/fixtures/wlike-folder-r.nbt"));
    EXPECT_FALSE(earlier.trailer.closed);
    EXPECT_EQ(earlier.trailer.folder, "wtree/" + folder);
    EXPECT_EQ(earlier.data->capacity, 3000);
    EXPECT_GT(earlier.trickChainPasses, 1u);
    // Its plain word-coded neighbour needs one pass, as before.
    const DecodedEntry plain = firstEntry(readFileBytes(sourceDir() + "/tests/app/fixtures/alice12k-t2.nbt"));
    EXPECT_EQ(plain.trickChainPasses, 1u);
}

TEST(DecodeOnce, EveryTrickAndTheAutomaticChoiceDecodeOnce) {
    DictionaryHere here;
    const Bytes text = wordyText();
    for (const char* trick : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(trick);
        const DecodedEntry entry = firstEntry(entryOf(here.dir, "f.bin", text, trick));
        EXPECT_EQ(entry.data->capacity, static_cast<int32_t>(text.size()));
        EXPECT_TRUE(entry.trailer.closed);
        EXPECT_EQ(entry.trickChainPasses, 1u);
    }
    const DecodedEntry chosen = firstEntry(entryOf(here.dir, "f.bin", text, nullptr, "", true));
    EXPECT_TRUE(chosen.trailer.closed);
    EXPECT_EQ(chosen.trickChainPasses, 1u);
}

TEST(DecodeOnce, TheAutomaticChoiceReadsTheDictionaryOnce) {
    // Several candidates word-code the text (the text trick, the sampled-data
    // trick that hands text on, the groups of the segmentation); the entry is
    // then decoded twice. The dictionary file is a fresh copy, so that no
    // earlier test read it.
    DictionaryHere here;
    const uint64_t before = dictionaryFileReads();
    const Bytes text = wordyText();
    const Bytes entry = entryOf(here.dir, "words.txt", text, nullptr, "", true);
    for (int round = 0; round < 2; ++round) {
        const DecodedEntry decoded = firstEntry(entry);
        EXPECT_EQ(Bytes(decoded.data->begin(), decoded.data->begin() + decoded.data->capacity), text);
    }
    EXPECT_EQ(dictionaryFileReads() - before, 1u);
    // A dictionary file replaced since is read again.
    writeFileBytes(here.dir.file("EnWiki.fsd.new"), readFileBytes(dictionaryDirectory() + "/EnWiki.fsd"));
    ASSERT_EQ(std::rename(here.dir.file("EnWiki.fsd.new").c_str(), here.dir.file("EnWiki.fsd").c_str()), 0);
    firstEntry(entry);
    EXPECT_EQ(dictionaryFileReads() - before, 2u);
}

TEST(DecodeOnce, TheAutomaticChoiceSharesItsInput) {
    // The six candidates read one input. Only a trick that changes it takes
    // a copy (line unwrapping sets a border of its input, the sampled-data
    // trick replaces samples in place), and so does a candidate that codes
    // the input as it is besides the plain coding (whose pre-pass rewrites
    // it), which takes the input itself. Before, every candidate had a copy.
    DictionaryHere here;
    const struct {
        const char* label;
        Bytes data;
        uint64_t copies;
    } cases[] = {
        {"text", wordyText(), 3},           // unwrapping in the text trick, and in the two that hand text on
        {"random bytes", randomBytes(20000, 3), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint64_t before = borrowedStorageCopies();
        const DecodedEntry decoded = firstEntry(entryOf(here.dir, "f.bin", c.data, nullptr, "", true));
        EXPECT_EQ(Bytes(decoded.data->begin(), decoded.data->begin() + decoded.data->capacity), c.data);
        EXPECT_LE(borrowedStorageCopies() - before, c.copies) << "of " << autoTrickCandidates().size() << " candidates";
    }
}
