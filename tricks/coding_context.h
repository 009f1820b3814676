// The coding context of one entry: what the entry writer and the tricks share, around the engine's stream settings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/stream_coder.h"
#include "engine/stream_settings.h"

class ConsoleLine;
class Engine;
class EngineShelf;
class MemoryBudget;
class WorkerPool;
struct StreamBuffer;

// The word dictionary of one entry, shared by every copy of the entry's
// context. Decoding may ask for the file with a given fingerprint (CRC-32 of
// the whole file); the word stage reports the fingerprint of the file it read,
// and once one stage has read a dictionary, the entry's later stages take
// only a file with the same fingerprint.
struct DictionaryChoice {
    bool wanted = false;    // only a dictionary file whose CRC-32 is `wantedCrc` will do
    uint32_t wantedCrc = 0;
    bool used = false;      // a word stage read a dictionary file, whose CRC-32 is `usedCrc`
    uint32_t usedCrc = 0;
    bool missing = false;   // no file with the wanted fingerprint was found
    std::mutex mutex;
};

// Everything an entry's coding reads or changes besides the model itself,
// which is in the engine it codes with. The stream coder sees only the
// settings part; its progress goes to `progress`, which shows it on `line`.
struct CodingContext : StreamSettings {
    Engine* engine = nullptr;        // the engine this thread codes the entry's streams with
    EngineShelf* engines = nullptr;  // engines for the jobs that code the entry's streams on the workers
    StreamBuffer* header = nullptr;  // the entry's header stream: trick numbers and parameters
    ConsoleLine* line = nullptr;     // the entry's console line; null: none shown
    WorkerPool* pool = nullptr;      // workers for the entry's streams; null: code them in turn
    MemoryBudget* budget = nullptr;  // memory the parallel streams may take; null: unlimited
    DictionaryChoice* dictionary = nullptr;  // null: the first dictionary file found, nothing reported
};

// A progress mark of a trick (also a backspace), where the stream coder puts its own.
inline void putMark(CodingContext& context, char mark) {
    if (context.progress != nullptr)
        context.progress->putMark(mark);
}

// Decodes the next coded stream of `archive` into `buffer` with the context's engine.
inline void decodeStream(CodingContext& context, StreamBuffer* buffer, FILE* archive) {
    decodeStream(*context.engine, context, buffer, archive);
}
