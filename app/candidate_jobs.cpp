// The worker-pool runner and the stream-list helpers of -a.
#include "app/candidate_jobs.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"

namespace {

void runCaught(const std::function<void(size_t)>& job, size_t i, std::string& error) {
    try {
        job(i);
    } catch (const FatalError& failure) {
        error = failure.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
}

}  // namespace

void runCandidateJobs(WorkerPool* pool, size_t count, const std::function<void(size_t)>& job,
                      std::vector<std::string>& errors) {
    // Sizing the vector before a job starts gives each job its own element to write, with no lock
    // and no reallocation.
    errors.assign(count, std::string());
    // A count of 0 must end here, since the code below always runs job 0 and uses errors[0].
    if (pool == nullptr || pool->isSerial() || count < 2) {
        for (size_t i = 0; i < count; ++i)
            runCaught(job, i, errors[i]);
        return;
    }
    // Counts job 0 too: with a count of 4, three jobs are submitted, one runs here, and four
    // decrements reach 0.
    std::atomic<size_t> unfinished(count);
    for (size_t i = 1; i < count; ++i)
        pool->submitInner([&, i] {
            runCaught(job, i, errors[i]);
            // The last touch of this call's state: the pool wakes the waiter after the job.
            unfinished.fetch_sub(1);
        });
    runCaught(job, 0, errors[0]);
    unfinished.fetch_sub(1);
    // The submitted jobs hold references to this frame, so it must not return before the counter
    // is 0.
    pool->helpUntil([&] { return unfinished.load() == 0; });
}

void destroyStreamList(StreamBuffer* list) {
    while (list != nullptr) {
        StreamBuffer* following = list->next;
        // Unlinked first, so deleting this buffer cannot reach the rest of the list.
        list->next = nullptr;
        delete list;
        list = following;
    }
}

bool sameStreamLists(const StreamBuffer* a, const StreamBuffer* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->capacity != b->capacity || a->maxOrder != b->maxOrder || a->variant != b->variant)
            return false;
        if (a->capacity > 0 && std::memcmp(a->begin(), b->begin(), static_cast<size_t>(a->capacity)) != 0)
            return false;
    }
    // Lists of 2 and 3 buffers differ even when the first 2 match; two null lists are equal.
    return a == nullptr && b == nullptr;
}
