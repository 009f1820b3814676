// Word dictionary: finding "EnWiki.fsd", reading one record, checking it and indexing its words.
#include "tricks/text/word_coding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <zlib.h>

#include "base/fatal_error.h"
#include "base/open_file.h"
#include "base/platform_process.h"
#include "tricks/coding_context.h"

namespace {

// Dictionary records start with two little-endian signed 32-bit fields: the
// size of the word block in bytes and the number of words in it.
constexpr long kRecordHeaderBytes = 8;

// Each byte is widened to unsigned before shifting, because shifting a promoted byte of 128 or
// more left by 24 would overflow a signed int. FF FF FF FF reads as -1, which the callers' sign
// checks then reject.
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

// Covers every byte of the file, not just the record that gets loaded. Empty contents keep zlib's
// starting value, 0.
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

// Returns the first candidate that opens. When none does, the plain name comes back, so the
// caller's own attempt to open it reports the error.
std::string findDictionaryPath(const std::string& executableDir, const std::string& dataDir) {
    // The current directory first, under the plain relative name.
    if (fileOpens(kDictionaryName))
        return kDictionaryName;
    for (const std::string& dir : {executableDir, dataDir}) {
        // An empty directory means there is none; joining it anyway would give a path at the
        // filesystem root.
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + kDictionaryName;
        if (fileOpens(candidate))
            return candidate;
    }
    return kDictionaryName;
}

std::string findDictionaryPath() { return findDictionaryPath(executableDirectory(), installedDataDirectory()); }

// Accepts 0 to 7750, then short ranges starting at multiples of 36100 that shrink by one each
// time. For k = 1 that is 36100 to 43849, since 43849 - 36100 = 7749; 43850 fails, and so does
// 7751, where k is 0. Zero passes here, but indexDictionary refuses it.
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

// Same order as findDictionaryPath, but nothing is opened, so the caller can go on past a file
// with the wrong contents.
std::vector<std::string> dictionaryCandidates(const std::string& executableDir, const std::string& dataDir) {
    std::vector<std::string> candidates = {kDictionaryName};
    for (const std::string& dir : {executableDir, dataDir})
        if (!dir.empty())
            candidates.push_back(dir + "/" + kDictionaryName);
    return candidates;
}

namespace {

// A dictionary file as this run read it: the file's identity when it was
// read, its CRC-32, and record 1 indexed (once it was chosen). A file is read,
// checksummed and indexed once per run, however many entries, stages and -a
// candidates use it; a file replaced since (another device, inode, size or
// time) is read again.
struct ReadDictionary {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;
    uint32_t crc = 0;
    std::vector<uint8_t> contents;                   // until it is indexed
    std::shared_ptr<const WordDictionary> record1;  // null until chosen
};

std::mutex g_readMutex;
std::vector<ReadDictionary> g_read;          // guarded by g_readMutex; the most recent last
std::atomic<uint64_t> g_dictionaryFileReads(0);
constexpr size_t kReadDictionariesKept = 4;  // a run uses one or two; tests change directories

// The dictionary file at `path` as read in this run, read now when it was
// not (or has changed since); null when it does not open (with `mustOpen`:
// the fatal error "can`t open file %s").
ReadDictionary* readOnce(const std::string& path, bool mustOpen) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (mustOpen)
            std::fclose(openFileOrFail(path.c_str(), "rb"));  // the open error, or a file that appeared since
        else
            return nullptr;
    }
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    for (ReadDictionary& known : g_read)
        if (known.path == path && known.device == info.st_dev && known.inode == info.st_ino &&
            known.size == info.st_size && known.modified == modified)
            return &known;
    ReadDictionary fresh;
    if (!readDictionaryFile(path, fresh.contents, mustOpen))
        return nullptr;
    g_dictionaryFileReads.fetch_add(1);
    fresh.path = path;
    fresh.device = info.st_dev;
    fresh.inode = info.st_ino;
    fresh.size = info.st_size;
    fresh.modified = modified;
    fresh.crc = checksumOf(fresh.contents);
    if (g_read.size() >= kReadDictionariesKept)
        g_read.erase(g_read.begin());
    g_read.push_back(std::move(fresh));
    return &g_read.back();
}

// Record 1 of `file`, indexed on first use.
std::shared_ptr<const WordDictionary> recordOne(ReadDictionary& file) {
    if (!file.record1) {
        std::shared_ptr<WordDictionary> dictionary(new WordDictionary(), [](WordDictionary* d) {
            releaseDictionary(*d);
            delete d;
        });
        loadRecord(*dictionary, file.contents, 1, file.path.c_str());
        file.record1 = dictionary;
        std::vector<uint8_t>().swap(file.contents);
    }
    return file.record1;
}

}  // namespace

std::shared_ptr<const WordDictionary> loadChosenDictionary(DictionaryChoice* choice) {
    std::lock_guard<std::mutex> readLock(g_readMutex);
    if (choice == nullptr)
        return recordOne(*readOnce(findDictionaryPath(), true));
    std::lock_guard<std::mutex> lock(choice->mutex);
    // Once a stage of the entry has read a dictionary, every later one takes the same file.
    const bool wanted = choice->wanted || choice->used;
    const uint32_t wantedCrc = choice->used ? choice->usedCrc : choice->wantedCrc;
    if (!wanted) {
        ReadDictionary& file = *readOnce(findDictionaryPath(), true);
        std::shared_ptr<const WordDictionary> dictionary = recordOne(file);
        choice->used = true;
        choice->usedCrc = file.crc;
        return dictionary;
    }
    std::string tried;
    for (const std::string& path : dictionaryCandidates(executableDirectory(), installedDataDirectory())) {
        ReadDictionary* file = readOnce(path, false);
        if (file == nullptr)
            continue;
        if (file->crc != wantedCrc) {
            tried += (tried.empty() ? "" : ", ") + path + " (" + hexCrc(file->crc) + ")";
            continue;
        }
        std::shared_ptr<const WordDictionary> dictionary = recordOne(*file);
        choice->used = true;
        choice->usedCrc = file->crc;
        return dictionary;
    }
    choice->missing = true;
    if (tried.empty())
        fatalError<ErrorText::noDictionaryFile>(hexCrc(wantedCrc).c_str(), kDictionaryName);
    fatalError<ErrorText::noDictionaryTried>(hexCrc(wantedCrc).c_str(), tried.c_str());
}

uint64_t dictionaryFileReads() { return g_dictionaryFileReads.load(); }

// Pointers to words or entries are invalid afterwards. A second call does nothing more, as free
// accepts null.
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
