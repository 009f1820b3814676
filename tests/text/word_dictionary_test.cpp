// Tests of the dictionary loader: record selection, rejection of bad files and the search order.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include "tests/text/word_test_dictionary.h"

namespace {

// Builds dictionary files byte by byte in temporary directories and checks what the loader makes
// of them. Good files are loaded with that directory as the current one, because the loader is
// given a record number and no path; the tests then look at counts, word codes and bucket chains
// before releasing the dictionary. Bad or missing files end the process, so those loads run in a
// child whose exit code and error line are matched. The last test checks the search order alone,
// with the directories passed in.
Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

TEST(WordDictionaryFile, LoadsRecordOne) {
    TempDir dir;
    writeFileBytes(dir.file(kDictionaryName), dictionaryRecord({"the", "of", "and"}));
    ScopedDirectory inside(dir.path);
    WordDictionary dictionary;
    loadDictionary(dictionary, 1);
    EXPECT_EQ(dictionary.wordCount, 3);
    EXPECT_EQ(dictionary.shortCodes, 3);
    // A word's code is 64 plus its index in the file, so "and", at index 2, becomes 66, while
    // blanks pass through unchanged. The text names the words out of file order to show that the
    // index decides, not the first use.
    EXPECT_EQ(encodeWordsOf(dictionary, bytesOf("and the of")), (Bytes{66, ' ', 64, ' ', 65}));
    releaseDictionary(dictionary);
    // Releasing has to clear both pointers, which leaves the object fit for another load, as the
    // next test does.
    EXPECT_EQ(dictionary.wordText, nullptr);
    EXPECT_EQ(dictionary.entries, nullptr);
}

TEST(WordDictionaryFile, RecordTwoIsFoundBySkippingRecordOne) {
    TempDir dir;
    // Each of the 300 words takes four letters and a 0 byte, so the block is 1500 bytes and record
    // two starts at offset 1508, after the eight header bytes. The loader has to get there by the
    // size field of record one.
    const Bytes first = dictionaryRecord(syntheticWords(300));
    const Bytes second = dictionaryRecord({"zebra", "yak", "xenon", "wolf"});
    writeFileBytes(dir.file(kDictionaryName), concat(first, second));
    ScopedDirectory inside(dir.path);
    WordDictionary dictionary;
    loadDictionary(dictionary, 2);
    EXPECT_EQ(dictionary.wordCount, 4);
    EXPECT_EQ(dictionary.shortCodes, 4);
    // "aaaa" is a word of record one only. It is spelled out between 255 and 254 here, which shows
    // that nothing of the skipped record got into the index.
    EXPECT_EQ(encodeWordsOf(dictionary, bytesOf("wolf zebra aaaa")),
              (Bytes{67, ' ', 64, ' ', 255, 'a', 'a', 'a', 'a', 254}));
    EXPECT_EQ(decodeWordsOf(dictionary, Bytes{65, ' ', 66}), bytesOf("yak xenon"));
    releaseDictionary(dictionary);

    // The same object is filled again after its release, now from record one. With 300 words
    // shortCodes is 150, no longer equal to the word count as it was in the small dictionaries.
    loadDictionary(dictionary, 1);
    EXPECT_EQ(dictionary.wordCount, 300);
    EXPECT_EQ(dictionary.shortCodes, 150);
    releaseDictionary(dictionary);
}

TEST(WordDictionaryFile, EveryChainListsItsEntriesInIndexOrder) {
    TempDir dir;
    writeFileBytes(dir.file(kDictionaryName), dictionaryRecord(syntheticWords(7750)));
    ScopedDirectory inside(dir.path);
    WordDictionary dictionary;
    loadDictionary(dictionary, 1);
    int32_t chained = 0;
    // Each bucket holds the head of a linked list, and an empty bucket is a null head that the
    // inner loop passes over.
    for (const WordEntry* head : dictionary.buckets) {
        for (const WordEntry* entry = head; entry != nullptr; entry = entry->nextInBucket) {
            ++chained;
            if (entry->nextInBucket != nullptr) {
                // The entries lie in one array, so comparing addresses compares indices. The
                // comparison is strict, so a chain that lists an entry twice fails too.
                EXPECT_LT(entry, entry->nextInBucket);
            }
        }
    }
    // Order alone would not show a lost entry; the total over all buckets does.
    EXPECT_EQ(chained, 7750);
    // Checks every 97th word, which keeps the test short but still reaches across the array. Index
    // 97 is 3 * 26 + 19, the word "aadt".
    for (int i = 0; i < 7750; i += 97)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dictionary.entries[i].word)), syntheticWord(i));
    releaseDictionary(dictionary);
}

struct BadFile {
    const char* name;
    Bytes contents;
    int record;
    const char* message;  // regular expression matched against the error line
};

// Writes the two header fields just as given, without comparing them with the block, so that a
// case can make them disagree.
Bytes withSizeAndCount(int32_t size, int32_t count, const Bytes& block) {
    Bytes record;
    appendLE32(record, size);
    appendLE32(record, count);
    return concat(record, block);
}

TEST(WordDictionaryFile, BadFilesAreRejected) {
    const Bytes twoWords = wordBlock({"ab", "cd"});
    // The block "ab", "cd" is 6 bytes long with its 0 bytes, so a header of 6 and 2 would be right
    // and each case departs from that in one way. "block cut short", for example, announces 7
    // bytes and supplies 5, while "block not ending with 0" announces the 5 that are there and so
    // gets past the length check.
    const BadFile cases[] = {
        {"empty file", {}, 1, "dictionary file EnWiki.fsd ends early"},
        {"header cut short", {6, 0, 0, 0, 2}, 1, "dictionary file EnWiki.fsd ends early"},
        {"block cut short", withSizeAndCount(7, 2, Bytes(twoWords.begin(), twoWords.begin() + 5)), 1,
         "dictionary file EnWiki.fsd ends early"},
        {"second record missing", dictionaryRecord({"ab"}), 2, "dictionary file EnWiki.fsd ends early"},
        {"first record longer than the file", withSizeAndCount(1000, 2, twoWords), 2,
         "dictionary file EnWiki.fsd ends early"},
        {"negative size", withSizeAndCount(-6, 2, twoWords), 1, "dictionary file EnWiki.fsd holds a negative record size"},
        {"zero size", withSizeAndCount(0, 0, {}), 1, "dictionary file EnWiki.fsd holds an empty word block"},
        {"count larger than the block", withSizeAndCount(6, 3, twoWords), 1,
         "dictionary file EnWiki.fsd: its word block holds 2 words, not 3"},
        {"count smaller than the block", withSizeAndCount(6, 1, twoWords), 1,
         "dictionary file EnWiki.fsd: its word block holds 2 words, not 1"},
        {"zero count", withSizeAndCount(6, 0, twoWords), 1, "dictionary file EnWiki.fsd holds 0 words, not a usable count"},
        {"negative count", withSizeAndCount(6, -2, twoWords), 1,
         "dictionary file EnWiki.fsd holds -2 words, not a usable count"},
        {"unusable count", dictionaryRecord(syntheticWords(7751)), 1,
         "dictionary file EnWiki.fsd holds 7751 words, not a usable count"},
        {"block not ending with 0", withSizeAndCount(5, 2, Bytes(twoWords.begin(), twoWords.begin() + 5)), 1,
         "dictionary file EnWiki.fsd: its word block does not end with a word"},
        {"empty word", dictionaryRecord({"ab", "", "cd"}), 1, "dictionary file EnWiki.fsd holds an empty word"},
        {"leading empty word", dictionaryRecord({"", "cd"}), 1, "dictionary file EnWiki.fsd holds an empty word"},
        {"byte below 64", dictionaryRecord({"ab", "c9"}), 1, "dictionary file EnWiki.fsd holds a word byte below 64"},
        {"space inside a word", dictionaryRecord({"a b"}), 1, "dictionary file EnWiki.fsd holds a word byte below 64"},
        {"record zero", dictionaryRecord({"ab"}), 0, "dictionary record 0 does not exist"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFileBytes(dir.file(kDictionaryName), c.contents);
        EXPECT_EXIT(
            runLikeProgram([&] {
                sendStdoutToStderr();
                // An abort ends the child by a signal, not with the expected exit code, so a
                // failed change of directory cannot pass for a rejected file.
                if (chdir(dir.path.c_str()) != 0)
                    std::abort();
                WordDictionary dictionary;
                loadDictionary(dictionary, c.record);
            }),
            ::testing::ExitedWithCode(kFatalExitCode), std::string("Error: ") + c.message + "!");
    }
}

TEST(WordDictionaryFile, MissingFileIsTheOpenError) {
    TempDir dir;
    ScopedDirectory inside(dir.path);
    // The current directory is empty, so the plain name can only mean that the search found
    // nothing. Another path would make the load below succeed.
    if (findDictionaryPath() != kDictionaryName)
        GTEST_SKIP() << "a dictionary is installed at " << findDictionaryPath() << "; the missing case cannot be shown";
    EXPECT_EXIT(
        runLikeProgram([&] {
            sendStdoutToStderr();
            WordDictionary dictionary;
            loadDictionary(dictionary, 1);
        }),
        ::testing::ExitedWithCode(kFatalExitCode), "Error: can`t open file EnWiki.fsd: No such file or directory!");
}

TEST(WordDictionarySearch, CurrentDirectoryThenExecutableThenDataDirectory) {
    // `work` is the current directory and holds no dictionary until the last step; `empty` never
    // gets one and stands for a place searched in vain.
    TempDir work, executable, data, empty;
    writeFileBytes(executable.file(kDictionaryName), dictionaryRecord({"beside"}));
    writeFileBytes(data.file(kDictionaryName), dictionaryRecord({"installed"}));
    ScopedDirectory inside(work.path);

    EXPECT_EQ(findDictionaryPath(executable.path, data.path), executable.file(kDictionaryName));
    EXPECT_EQ(findDictionaryPath(empty.path, data.path), data.file(kDictionaryName));
    EXPECT_EQ(findDictionaryPath("", data.path), data.file(kDictionaryName));
    // When nothing is found the plain name comes back instead of an error, and the failure shows
    // only when the file is opened, as in the test above.
    EXPECT_EQ(findDictionaryPath(empty.path, empty.path), kDictionaryName);
    EXPECT_EQ(findDictionaryPath("", ""), kDictionaryName);

    // A file in the current directory wins, under the plain relative name.
    writeFileBytes(work.file(kDictionaryName), dictionaryRecord({"here"}));
    EXPECT_EQ(findDictionaryPath(executable.path, data.path), kDictionaryName);
}

}  // namespace
