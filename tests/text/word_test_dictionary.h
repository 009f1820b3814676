// Test helpers for word coding: dictionaries built from word lists, crafted dictionary files, death-test plumbing.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/stream_buffer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/text/word_coding.h"

// Distinct four-letter words "aaaa", "aaab", ... for index 0, 1, ...
inline std::string syntheticWord(int index) {
    std::string word(4, 'a');
    for (int k = 3; k >= 0; --k) {
        word[static_cast<size_t>(k)] = static_cast<char>('a' + index % 26);
        index /= 26;
    }
    return word;
}

inline std::vector<std::string> syntheticWords(int count) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i)
        words.push_back(syntheticWord(i));
    return words;
}

// The word block: each word followed by a 0 byte.
inline Bytes wordBlock(const std::vector<std::string>& words) {
    Bytes block;
    for (const std::string& word : words) {
        block.insert(block.end(), word.begin(), word.end());
        block.push_back(0);
    }
    return block;
}

inline void appendLE32(Bytes& out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// One dictionary file record: size, count, block (size and count may be overridden).
inline Bytes dictionaryRecord(const Bytes& block, int32_t count) {
    Bytes record;
    appendLE32(record, static_cast<int32_t>(block.size()));
    appendLE32(record, count);
    record.insert(record.end(), block.begin(), block.end());
    return record;
}

inline Bytes dictionaryRecord(const std::vector<std::string>& words) {
    return dictionaryRecord(wordBlock(words), static_cast<int32_t>(words.size()));
}

// A dictionary held by a test; released on destruction.
struct TestDictionary {
    WordDictionary dictionary;
    TestDictionary() = default;
    explicit TestDictionary(const std::vector<std::string>& words) {
        const Bytes block = wordBlock(words);
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(block.size()));
        std::memcpy(copy, block.data(), block.size());
        indexDictionary(dictionary, copy, static_cast<int32_t>(block.size()), static_cast<int32_t>(words.size()),
                        "test");
    }
    ~TestDictionary() { releaseDictionary(dictionary); }
    TestDictionary(const TestDictionary&) = delete;
    TestDictionary& operator=(const TestDictionary&) = delete;
};

inline Bytes encodeWordsOf(WordDictionary& dictionary, const Bytes& text) {
    StreamBuffer* coded = encodeWords(dictionary, bufferFromBytes(text), testContext().modelOrder);
    Bytes result = bytesFromBuffer(coded);
    delete coded;
    return result;
}

inline Bytes decodeWordsOf(WordDictionary& dictionary, const Bytes& coded) {
    StreamBuffer* text = decodeWords(dictionary, bufferFromBytes(coded));
    Bytes result = bytesFromBuffer(text);
    delete text;
    return result;
}

// Fatal errors print on standard output; death tests match standard error.
inline void sendStdoutToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

// fatalError ends the process with -1.
constexpr int kFatalExitCode = 255;
