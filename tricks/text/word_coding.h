// Word coding: words replaced by short codes from the word dictionary file.
#pragma once

#include <cstdint>

struct StreamBuffer;

// The dictionary record in memory (filled by loadDictionary).
struct WordDictionary;

// Loads record `record` (always 1) of "EnWiki.fsd" into `dictionary`;
// a missing or malformed file is a fatal error.
void loadDictionary(WordDictionary& dictionary, int record);
// Releases what loadDictionary allocated.
void releaseDictionary(WordDictionary& dictionary);

// Word coding stage: consumes `text` (reading mode, via takePlaceOf) and returns the coded buffer.
StreamBuffer* encodeWords(WordDictionary& dictionary, StreamBuffer* text);
// Inverse stage: consumes `coded` and returns the text buffer.
StreamBuffer* decodeWords(WordDictionary& dictionary, StreamBuffer* coded);
