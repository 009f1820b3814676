// Word coding: words replaced by short codes from the word dictionary file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DictionaryChoice;
struct StreamBuffer;

// Number of hash chains of a loaded dictionary.
constexpr int kWordBuckets = 0x8000;

// One dictionary word: `word` points into the dictionary's word block and ends
// at its 0 byte; `nextInBucket` is the next entry of the same hash chain
// (chains list their entries in increasing index order).
struct WordEntry {
    const uint8_t* word;
    WordEntry* nextInBucket;
};

// The dictionary record in memory (filled by loadDictionary).
struct WordDictionary {
    int32_t shortCodes = 0;              // number of one-byte codes
    int32_t wordCount = 0;               // words in the record
    uint8_t* wordText = nullptr;         // the record's word block, owned
    WordEntry* entries = nullptr;        // wordCount entries, owned; entry i is word i
    WordEntry* buckets[kWordBuckets];    // chain heads, null when empty
};

// Loads record `record` (always 1) of "EnWiki.fsd" into `dictionary`;
// a missing or malformed file is a fatal error.
void loadDictionary(WordDictionary& dictionary, int record);
// Releases what loadDictionary allocated.
void releaseDictionary(WordDictionary& dictionary);

// Word coding stage: consumes `text` (reading mode, via takePlaceOf) and returns the coded buffer.
StreamBuffer* encodeWords(const WordDictionary& dictionary, StreamBuffer* text, int32_t maxOrder);
// Inverse stage: consumes `coded` and returns the text buffer.
StreamBuffer* decodeWords(const WordDictionary& dictionary, StreamBuffer* coded);

// The name of the dictionary file.
constexpr const char* kDictionaryName = "EnWiki.fsd";

// Where loadDictionary reads the dictionary: "EnWiki.fsd" in the current
// directory when it opens there, else the copy beside the running executable,
// else the one in the installed data directory; when none opens, the plain
// name (opening it then gives the fatal error naming "EnWiki.fsd").
std::string findDictionaryPath();
// The same search with the executable's directory and the data directory
// given ("" skips a place).
std::string findDictionaryPath(const std::string& executableDir, const std::string& dataDir);

// The places findDictionaryPath looks at, in its order ("" skips a place).
std::vector<std::string> dictionaryCandidates(const std::string& executableDir, const std::string& dataDir);

// Record 1 of the dictionary that `choice` asks for (null: the file
// loadDictionary reads), recording in `choice` the fingerprint of the file
// taken. With a wanted fingerprint, the first file of the search order whose
// CRC-32 matches is taken; when none does, `missing` is set and the fatal
// error names the fingerprint and every file tried. Each file is read,
// checksummed and indexed once per run (again only when it changed), and the
// indexed record is shared, read-only, by every stage that uses it.
std::shared_ptr<const WordDictionary> loadChosenDictionary(DictionaryChoice* choice);
// How many dictionary files this run has read (and checksummed) so far.
uint64_t dictionaryFileReads();

// Indexes the dictionary from the word block `block` of `size` bytes holding
// `count` words, which the dictionary takes over (allocated with malloc).
// `source` names the file in messages. A block that does not hold exactly
// `count` non-empty words of bytes 64..255, or an unusable count, is a fatal error.
void indexDictionary(WordDictionary& dictionary, uint8_t* block, int32_t size, int32_t count, const char* source);

// True when every index below `count` has a code that decodes back to it:
// count <= 7750, or count - 36100*k <= 7750 - k for k = count / 36100 >= 1.
bool isUsableWordCount(int32_t count);
// Number of one-byte codes for `count` words.
inline int32_t shortCodesFor(int32_t count) { return count < 192 ? count : 150 - count / 36100; }

// Hash chain of the word `word` of `length` bytes: h = h*3 + c - 97 over its
// bytes (32-bit wrapping), then (h + length*1024) mod 32768.
inline uint32_t wordHash(const uint8_t* word, int32_t length) {
    uint32_t h = 0;
    for (int32_t k = 0; k < length; ++k)
        h = h * 3 + word[k] - 97;
    return (h + static_cast<uint32_t>(length) * 1024) & (kWordBuckets - 1);
}

// Writes the code of word `index` (one, two or four bytes) to `out`; returns its length.
int putWordCode(uint8_t* out, int32_t index, int32_t shortCodes);

// The coder maps the pairs 0x11 0x11, 0x26 0x01 and 0x1F 0x10 to the bytes
// 22, 23 and 24 and the decoder expands every 22, 23 and 24, so a text that
// already holds one of those bytes would not be restored: such text must not
// be word coded. True when `text` holds any of them.
bool holdsPairCodeBytes(const uint8_t* text, int32_t length);
