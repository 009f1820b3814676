// Running the independent estimates and codings of -a on the worker pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Each job's failure (null: it succeeded).
using CandidateFailures = std::vector<std::exception_ptr>;

// The bytes job i may touch while it runs (its copies and models).
using CandidateMemory = std::function<uint64_t(size_t)>;

// Runs job(i) for every i below `count` as one job group on the context's
// workers (this thread helps), or in turn here without workers. A job that
// throws has failed alone: its exception is kept in `failures[i]` (resized
// to `count`) and the others go on. A cancellation of the run (the
// context's flag) is rethrown.
// With `memory` and the context's budget, job 0 runs on this thread (the
// caller's own reservation covers one job at a time), and every other job
// goes to the workers only when its memory fits in the budget at the time it
// is handed out; the others run here one after the other, so that the jobs
// never take at once more than the budget allows.
void runCandidateJobs(const CodingContext& context, size_t count, const std::function<void(size_t)>& job,
                      CandidateFailures& failures, const CandidateMemory& memory = CandidateMemory());

// What coding a stream list of `bytes` at `order` may touch: the models and
// a copy of the streams with their match-length streams.
uint64_t codingMemory(const CodingContext& context, uint64_t bytes, int32_t order);

// Rethrows the first failure that is a cancellation of the run, if any.
void rethrowCancellation(const CandidateFailures& failures);

// Frees a stream list (a buffer owns its successors by convention only).
void destroyStreamList(StreamBuffer* list);

// True when two stream lists would code to the same bytes: the same buffers
// with the same contents, order caps and variants.
bool sameStreamLists(const StreamBuffer* a, const StreamBuffer* b);
