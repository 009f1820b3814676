// Word dictionary: finding "EnWiki.fsd", reading one record, checking it and indexing its words.
#include "tricks/text/word_coding.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <zlib.h>

#include "base/fatal_error.h"
#include "engine/coding_context.h"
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

uint32_t checksumOf(const std::vector<uint8_t>& contents) {
    uLong crc = crc32(0L, Z_NULL, 0);
    if (!contents.empty())
        crc = crc32(crc, contents.data(), static_cast<uInt>(contents.size()));
    return static_cast<uint32_t>(crc);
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
        fatalError<ErrorText::dictionaryWordCount>(source, count);
    if (size <= 0 || block[size - 1] != 0)
        fatalError<ErrorText::dictionaryLastWord>(source);
    // Forward check: `count` words, each one or more bytes of 64..255 and a 0.
    int32_t words = 0;
    int32_t wordLength = 0;
    for (int32_t k = 0; k < size; ++k) {
        const uint8_t byte = block[k];
        if (byte == 0) {
            if (wordLength == 0)
                fatalError<ErrorText::dictionaryEmptyWord>(source);
            ++words;
            wordLength = 0;
        } else if (byte < 64) {
            fatalError<ErrorText::dictionaryLowByte>(source);
        } else {
            ++wordLength;
        }
    }
    if (words != count)
        fatalError<ErrorText::dictionaryBlockCount>(source, words, count);

    WordEntry* entries = static_cast<WordEntry*>(std::malloc(sizeof(WordEntry) * static_cast<size_t>(count)));
    if (entries == nullptr)
        fatalError<ErrorText::outOfMemory>();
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

namespace {

// The whole dictionary file; false when it does not open (with `mustOpen`:
// the fatal error "can`t open file %s" with the system's reason).
bool readDictionaryFile(const std::string& path, std::vector<uint8_t>& contents, bool mustOpen = false) {
    FILE* file = mustOpen ? openFileOrFail(path.c_str(), "rb") : std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    contents.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        contents.insert(contents.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        fatalError<ErrorText::readWrite>(path.c_str());
    return true;
}

// Indexes record `record` of the dictionary file's `contents`, walking the
// records before it by their size fields.
void loadRecord(WordDictionary& dictionary, const std::vector<uint8_t>& contents, int record, const char* source) {
    const long fileLength = static_cast<long>(contents.size());
    long position = 0;
    int32_t size = 0;
    int32_t count = 0;
    for (int current = 1;; ++current) {
        if (fileLength - position < kRecordHeaderBytes)
            fatalError<ErrorText::dictionaryEndsEarly>(source);
        size = readLE32(contents.data() + position);
        count = readLE32(contents.data() + position + 4);
        position += kRecordHeaderBytes;
        if (size < 0)
            fatalError<ErrorText::dictionaryNegativeSize>(source);
        if (fileLength - position < size)
            fatalError<ErrorText::dictionaryEndsEarly>(source);
        if (current == record)
            break;
        position += size;
    }
    if (size == 0)
        fatalError<ErrorText::dictionaryEmptyBlock>(source);

    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (block == nullptr)
        fatalError<ErrorText::outOfMemory>();
    std::memcpy(block, contents.data() + position, static_cast<size_t>(size));
    indexDictionary(dictionary, block, size, count, source);
}

std::string hexCrc(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

}  // namespace

void loadDictionary(WordDictionary& dictionary, int record) {
    if (record < 1)
        fatalError<ErrorText::dictionaryNoRecord>(record);
    const std::string path = findDictionaryPath();
    std::vector<uint8_t> contents;
    readDictionaryFile(path, contents, true);
    loadRecord(dictionary, contents, record, path.c_str());
}

std::vector<std::string> dictionaryCandidates(const std::string& executableDir, const std::string& dataDir) {
    std::vector<std::string> candidates = {kDictionaryName};
    for (const std::string& dir : {executableDir, dataDir})
        if (!dir.empty())
            candidates.push_back(dir + "/" + kDictionaryName);
    return candidates;
}

uint32_t loadChosenDictionary(WordDictionary& dictionary, DictionaryChoice* choice) {
    if (choice == nullptr) {
        loadDictionary(dictionary, 1);
        return 0;
    }
    std::lock_guard<std::mutex> lock(choice->mutex);
    // Once a stage of the entry has read a dictionary, every later one takes the same file.
    const bool wanted = choice->wanted || choice->used;
    const uint32_t wantedCrc = choice->used ? choice->usedCrc : choice->wantedCrc;
    if (!wanted) {
        const std::string path = findDictionaryPath();
        std::vector<uint8_t> contents;
        readDictionaryFile(path, contents, true);
        const uint32_t crc = checksumOf(contents);
        loadRecord(dictionary, contents, 1, path.c_str());
        choice->used = true;
        choice->usedCrc = crc;
        return crc;
    }
    std::string tried;
    for (const std::string& path : dictionaryCandidates(executableDirectory(), installedDataDirectory())) {
        std::vector<uint8_t> contents;
        if (!readDictionaryFile(path, contents))
            continue;
        const uint32_t crc = checksumOf(contents);
        if (crc != wantedCrc) {
            tried += (tried.empty() ? "" : ", ") + path + " (" + hexCrc(crc) + ")";
            continue;
        }
        loadRecord(dictionary, contents, 1, path.c_str());
        choice->used = true;
        choice->usedCrc = crc;
        return crc;
    }
    choice->missing = true;
    if (tried.empty())
        fatalError<ErrorText::noDictionaryFile>(hexCrc(wantedCrc).c_str(), kDictionaryName);
    fatalError<ErrorText::noDictionaryTried>(hexCrc(wantedCrc).c_str(), tried.c_str());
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
