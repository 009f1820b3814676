// The coding context of one entry: what the entry writer, the tricks and the stream coder share.
#pragma once

#include <atomic>
#include <cstdint>

class ConsoleLine;
class MemoryBudget;
class WorkerPool;
struct StreamBuffer;

// Everything an entry's coding reads or changes besides the model itself. The
// model, the symbol coder, the range coder and the arena are per thread (each
// worker has its own engine), so that the hot loops keep their direct access.
struct CodingContext {
    StreamBuffer* header = nullptr;  // the entry's header stream: trick numbers and parameters
    int32_t modelOrder = 12;         // the entry's model order, 2..128
    uint32_t megabytes = 3072;       // the entry's model memory
    ConsoleLine* line = nullptr;     // progress marks; null: none shown
    WorkerPool* pool = nullptr;      // workers for the entry's streams; null: code them in turn
    MemoryBudget* budget = nullptr;  // memory the parallel streams may take; null: unlimited
    const std::atomic<bool>* cancelled = nullptr;  // set when the run is ending on an error elsewhere
};

// A progress mark on the entry's console line (also a backspace).
void putMark(CodingContext& context, char mark);

// Stops the current coding with a fatal error when the run has been cancelled.
void checkCancelled(const CodingContext& context);

// Memory a worker may touch while coding a stream of `length` bytes in an
// arena of `megabytes`: the model grows with the data (at most about 12 bytes
// of model per byte of input on the corpus; 16 with a margin), never beyond the arena.
uint64_t streamMemoryBound(uint64_t length, uint32_t megabytes);
