// Round trips of word coding with the shipped dictionary over the corpus, and finding it beside the executable.
#include <gtest/gtest.h>

#include <set>

#include "tests/text/word_test_dictionary.h"

namespace {

std::string shippedDictionary() { return sourceDir() + "/data/" + kDictionaryName; }

bool fileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

// Text holding the bytes 22..24 is never word coded; to still exercise the
// coder on every file, such bytes are replaced.
Bytes withoutPairCodeBytes(Bytes data) {
    for (uint8_t& byte : data)
        if (byte >= 22 && byte <= 24)
            byte = 'x';
    return data;
}

const char* const kEnglishTexts[] = {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"};

TEST(ShippedDictionary, IsWellFormed) {
    ASSERT_TRUE(fileExists(shippedDictionary())) << shippedDictionary();
    ScopedDirectory inside(dictionaryDirectory());
    WordDictionary dictionary;
    loadDictionary(dictionary, 1);
    EXPECT_EQ(dictionary.wordCount, 43849);
    EXPECT_TRUE(isUsableWordCount(dictionary.wordCount));
    std::set<std::string> distinct;
    for (int32_t i = 0; i < dictionary.wordCount; ++i)
        distinct.insert(reinterpret_cast<const char*>(dictionary.entries[i].word));
    EXPECT_EQ(distinct.size(), static_cast<size_t>(dictionary.wordCount)) << "words must be distinct";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dictionary.entries[0].word)), "the");
    releaseDictionary(dictionary);
}

// Nothing in an archive identifies the dictionary: an archive decodes to the
// right words only with the very file it was made with. The shipped file is
// pinned here so that a regenerated or edited file is noticed.
TEST(ShippedDictionary, IsTheFileArchivesWereMadeWith) {
    const Bytes file = readFileBytes(shippedDictionary());
    uint32_t hash = 2166136261u;  // FNV-1a, 32 bits
    for (const uint8_t byte : file)
        hash = (hash ^ byte) * 16777619u;
    EXPECT_EQ(file.size(), 396736u);
    EXPECT_EQ(hash, 0x22a2c5b3u);
}

TEST(ShippedDictionary, CorpusFilesRoundTrip) {
    REQUIRE_CORPUS();
    ASSERT_TRUE(fileExists(shippedDictionary()));
    ScopedDirectory inside(dictionaryDirectory());
    WordDictionary dictionary;
    loadDictionary(dictionary, 1);
    for (const std::string& name : corpusFiles()) {
        SCOPED_TRACE(name);
        const Bytes original = readFileBytes(corpusDir() + "/" + name);
        const Bytes data = withoutPairCodeBytes(original);
        EXPECT_EQ(holdsPairCodeBytes(original.data(), static_cast<int32_t>(original.size())), data != original);
        const Bytes coded = encodeWordsOf(dictionary, data);
        EXPECT_EQ(decodeWordsOf(dictionary, coded), data);
    }
    // English prose shrinks under word coding (short words are spelled out,
    // so not every word gets a code).
    for (const char* name : kEnglishTexts) {
        const Bytes text = readFileBytes(corpusDir() + "/" + name);
        ASSERT_FALSE(holdsPairCodeBytes(text.data(), static_cast<int32_t>(text.size())));
        EXPECT_LT(encodeWordsOf(dictionary, text).size() * 10, text.size() * 9) << name;
    }
    releaseDictionary(dictionary);
}

// Run only as a child process by the test below, from a directory without the
// dictionary, as a copy of this program that has the dictionary beside it.
TEST(ShippedDictionary, DISABLED_FoundBesideTheExecutable) {
    ASSERT_FALSE(fileExists(kDictionaryName));
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    std::string executableDir(exe, static_cast<size_t>(length));
    executableDir.resize(executableDir.rfind('/'));
    EXPECT_EQ(findDictionaryPath(), executableDir + "/" + kDictionaryName);

    WordDictionary dictionary;
    loadDictionary(dictionary, 1);
    EXPECT_TRUE(isUsableWordCount(dictionary.wordCount));
    if (!corpusDir().empty()) {
        for (const char* name : {"alice29.txt", "html", "urls.10K", "libgcc_s_dw2-1.dll"}) {
            SCOPED_TRACE(name);
            const Bytes data = withoutPairCodeBytes(readFileBytes(corpusDir() + "/" + name));
            EXPECT_EQ(decodeWordsOf(dictionary, encodeWordsOf(dictionary, data)), data);
        }
    }
    releaseDictionary(dictionary);
}

TEST(ShippedDictionary, WordCodingWorksFromADirectoryWithoutTheDictionary) {
    ASSERT_TRUE(fileExists(shippedDictionary()));
    TempDir scratch;
    const std::string bin = scratch.file("bin");
    const std::string work = scratch.file("work");
    ASSERT_EQ(runCommand("mkdir bin work", scratch.path).exitCode, 0);
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    const std::string self(exe, static_cast<size_t>(length));
    writeFileBytes(bin + "/word_corpus_test", readFileBytes(self));
    writeFileBytes(bin + "/" + kDictionaryName, readFileBytes(shippedDictionary()));
    ASSERT_EQ(runCommand("chmod +x '" + bin + "/word_corpus_test'", scratch.path).exitCode, 0);

    const CommandResult result = runCommand("'" + bin +
                                                "/word_corpus_test' --gtest_also_run_disabled_tests "
                                                "--gtest_filter=ShippedDictionary.DISABLED_FoundBesideTheExecutable",
                                            work);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
