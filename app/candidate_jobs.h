// Running the independent estimates and codings of -a on the worker pool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class WorkerPool;

// Runs job(i) for every i below `count`, on the pool's workers when there are
// any (this thread helps until all are done), else in turn here. A job's
// FatalError or bad_alloc is caught and its message kept in `errors[i]`
// (resized to `count`); nothing else is caught.
void runCandidateJobs(WorkerPool* pool, size_t count, const std::function<void(size_t)>& job,
                      std::vector<std::string>& errors);

// Frees a stream list (a buffer owns its successors by convention only).
struct StreamBuffer;
void destroyStreamList(StreamBuffer* list);

// True when two stream lists would code to the same bytes: the same buffers
// with the same contents, order caps and variants.
bool sameStreamLists(const StreamBuffer* a, const StreamBuffer* b);
