// Running the independent estimates and codings of -a on the worker pool.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// Each job's failure (null: it succeeded).
using CandidateFailures = std::vector<std::exception_ptr>;

// Runs job(i) for every i below `count` as one job group on the context's
// workers (this thread helps), or in turn here without workers. A job that
// throws has failed alone: its exception is kept in `failures[i]` (resized
// to `count`) and the others go on. A cancellation of the run (the
// context's flag) is rethrown.
void runCandidateJobs(const CodingContext& context, size_t count, const std::function<void(size_t)>& job,
                      CandidateFailures& failures);

// Rethrows the first failure that is a cancellation of the run, if any.
void rethrowCancellation(const CandidateFailures& failures);

// Frees a stream list (a buffer owns its successors by convention only).
void destroyStreamList(StreamBuffer* list);

// True when two stream lists would code to the same bytes: the same buffers
// with the same contents, order caps and variants.
bool sameStreamLists(const StreamBuffer* a, const StreamBuffer* b);
