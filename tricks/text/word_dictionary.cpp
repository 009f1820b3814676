// Word dictionary: finding "EnWiki.fsd", reading one record, checking it and indexing its words.
#include "tricks/text/word_coding.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal_error.h"
#include "base/open_file.h"
#include "base/platform_process.h"

namespace {

// Dictionary records start with two little-endian signed 32-bit fields: the
// size of the word block in bytes and the number of words in it.
constexpr long kRecordHeaderBytes = 8;

int32_t readLE32(const uint8_t* bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

bool fileOpens(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

std::string installedDataDirectory() {
#ifdef NIMBOLT_DATA_DIR
    return NIMBOLT_DATA_DIR;
#else
    return "";
#endif
}

}  // namespace

std::string findDictionaryPath(const std::string& executableDir, const std::string& dataDir) {
    // The current directory first, under the plain relative name.
    if (fileOpens(kDictionaryName))
        return kDictionaryName;
    for (const std::string& dir : {executableDir, dataDir}) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + kDictionaryName;
        if (fileOpens(candidate))
            return candidate;
    }
    return kDictionaryName;
}

std::string findDictionaryPath() { return findDictionaryPath(executableDirectory(), installedDataDirectory()); }

bool isUsableWordCount(int32_t count) {
    if (count < 0)
        return false;
    if (count <= 7750)
        return true;
    const int32_t k = count / 36100;
    return k >= 1 && count - 36100 * k <= 7750 - k;
}

void indexDictionary(WordDictionary& dictionary, uint8_t* block, int32_t size, int32_t count, const char* source) {
    for (WordEntry*& head : dictionary.buckets)
        head = nullptr;
    dictionary.wordText = block;
    dictionary.entries = nullptr;
    dictionary.wordCount = 0;
    dictionary.shortCodes = 0;

    if (count <= 0 || !isUsableWordCount(count))
        fatalError("dictionary file %s holds %d words, not a usable count", source, count);
    if (size <= 0 || block[size - 1] != 0)
        fatalError("dictionary file %s: its word block does not end with a word", source);
    // Forward check: `count` words, each one or more bytes of 64..255 and a 0.
    int32_t words = 0;
    int32_t wordLength = 0;
    for (int32_t k = 0; k < size; ++k) {
        const uint8_t byte = block[k];
        if (byte == 0) {
            if (wordLength == 0)
                fatalError("dictionary file %s holds an empty word", source);
            ++words;
            wordLength = 0;
        } else if (byte < 64) {
            fatalError("dictionary file %s holds a word byte below 64", source);
        } else {
            ++wordLength;
        }
    }
    if (words != count)
        fatalError("dictionary file %s: its word block holds %d words, not %d", source, words, count);

    WordEntry* entries = static_cast<WordEntry*>(std::malloc(sizeof(WordEntry) * static_cast<size_t>(count)));
    if (entries == nullptr)
        fatalError("out of memory");
    dictionary.entries = entries;
    dictionary.wordCount = count;
    dictionary.shortCodes = shortCodesFor(count);

    // Backward pass: the last word is inserted first, so every chain lists its
    // entries in increasing index order and a repeated word resolves to its
    // lowest index.
    int32_t end = size - 1;  // the 0 that ends the current word
    for (int32_t index = count - 1; index >= 0; --index) {
        int32_t start = end;
        while (start > 0 && block[start - 1] != 0)
            --start;
        WordEntry& entry = entries[index];
        entry.word = block + start;
        WordEntry*& head = dictionary.buckets[wordHash(block + start, end - start)];
        entry.nextInBucket = head;
        head = &entry;
        end = start - 1;
    }
}

void loadDictionary(WordDictionary& dictionary, int record) {
    if (record < 1)
        fatalError("dictionary record %d does not exist", record);
    const std::string path = findDictionaryPath();
    FILE* file = openFileOrFail(path.c_str(), "rb");
    const char* source = path.c_str();

    if (std::fseek(file, 0, SEEK_END) != 0)
        fatalError("read/write for file %s", source);
    const long fileLength = std::ftell(file);
    if (fileLength < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        fatalError("read/write for file %s", source);

    // Walk the records by their size fields up to record `record`.
    long position = 0;
    int32_t size = 0;
    int32_t count = 0;
    for (int current = 1;; ++current) {
        uint8_t header[kRecordHeaderBytes];
        if (fileLength - position < kRecordHeaderBytes || std::fread(header, 1, sizeof header, file) != sizeof header)
            fatalError("dictionary file %s ends early", source);
        size = readLE32(header);
        count = readLE32(header + 4);
        position += kRecordHeaderBytes;
        if (size < 0)
            fatalError("dictionary file %s holds a negative record size", source);
        if (fileLength - position < size)
            fatalError("dictionary file %s ends early", source);
        if (current == record)
            break;
        if (std::fseek(file, size, SEEK_CUR) != 0)
            fatalError("read/write for file %s", source);
        position += size;
    }
    if (size == 0)
        fatalError("dictionary file %s holds an empty word block", source);

    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (block == nullptr)
        fatalError("out of memory");
    if (std::fread(block, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
        fatalError("dictionary file %s ends early", source);
    std::fclose(file);
    indexDictionary(dictionary, block, size, count, source);
}

void releaseDictionary(WordDictionary& dictionary) {
    std::free(dictionary.wordText);
    std::free(dictionary.entries);
    dictionary.wordText = nullptr;
    dictionary.entries = nullptr;
    dictionary.wordCount = 0;
    dictionary.shortCodes = 0;
    for (WordEntry*& head : dictionary.buckets)
        head = nullptr;
}
