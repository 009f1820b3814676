// The coding context of one entry: what the entry writer, the tricks and the stream coder share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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
// which is in the engine it codes with.
struct CodingContext {
    Engine* engine = nullptr;        // the engine this thread codes the entry's streams with
    EngineShelf* engines = nullptr;  // engines for the jobs that code the entry's streams on the workers
    StreamBuffer* header = nullptr;  // the entry's header stream: trick numbers and parameters
    int32_t modelOrder = 12;         // the entry's model order, 2..128
    uint32_t megabytes = 3072;       // the entry's model memory
    ConsoleLine* line = nullptr;     // progress marks; null: none shown
    WorkerPool* pool = nullptr;      // workers for the entry's streams; null: code them in turn
    MemoryBudget* budget = nullptr;  // memory the parallel streams may take; null: unlimited
    const std::atomic<bool>* cancelled = nullptr;  // set when the run is ending on an error elsewhere
    // Decoding: the length that the trick being decoded restores (the entry
    // header's fileLength; a trick that nests the trick chain over a part of
    // the data sets it to that part's length around the nested call). Every
    // decoded stream's ceiling is worked out from it (engine/decode_ceiling.h).
    // -1 while encoding and in tests that decode alone: no ceilings.
    int64_t decodeLength = -1;
    // Live progress: called by the stream coder at the start of each modelled
    // stream (with 0) and every so many symbols after it, with the symbols
    // coded so far and the stream's length (0 when it is not known, as in
    // decoding). Null: no calls, and each round of the coding loop is one call.
    void (*progress)(CodingContext& context, uint64_t done, uint64_t total) = nullptr;
    DictionaryChoice* dictionary = nullptr;  // null: the first dictionary file found, nothing reported
};

// A progress mark on the entry's console line (also a backspace).
void putMark(CodingContext& context, char mark);

// Stops the current coding with a fatal error when the run has been cancelled.
void checkCancelled(const CodingContext& context);

// Memory a worker may touch while coding a stream of `length` bytes at model
// order `order` in an arena of `megabytes`: the model grows with the data, never
// beyond the arena. Measured with bench/model_memory.py (peak resident memory
// of a -j1 run less the process, the file and its entry, per input byte; the
// worst of the corpus's text and binaries, each alone and joined, with -t0 to
// -t3, and of random bytes up to 32 MiB):
//   order  2-12: 25.6 (random bytes; text 18.5, code 14.5)
//   order    16: 25.6 (random bytes; text 20.3)
//   order 24-32: 30.7-36.7 (urls.10K; code 35.2)
//   order 48-64: 48.7-57.6 (urls.10K; code 53.6)
//   order 96-128: 63.5-74.8 (libstdc++ with -t3; urls.10K 69.6)
// The bound allows 32 up to order 16, 48 up to 32, 72 up to 64 and 96 above,
// plus 8 MB (a small file still touches a few 2 MB pages of the arena).
uint64_t streamMemoryBound(uint64_t length, uint32_t megabytes, int32_t order);
