// The job-group runner and the stream-list helpers of -a.
#include "app/coding/candidate_jobs.h"

#include <atomic>
#include <cstring>

#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "tricks/coding_context.h"

// Runs a batch of jobs through a job group, and gives the helpers that size, compare and free the
// stream lists such jobs work on. Each job passes through an optional reservation, submission, the
// run itself and release of its bytes, while an exception ends up in the job's own slot of the
// failures. Once the group has finished, a cancellation among those slots is rethrown and other
// failures are left to the caller.
void runCandidateJobs(const CodingContext& context, size_t count, const std::function<void(size_t)>& job,
                      CandidateFailures& failures, const CandidateMemory& memory) {
    failures.assign(count, nullptr);
    MemoryBudget* budget = memory ? context.budget : nullptr;
    std::vector<uint64_t> reserved(count, 0);
    std::vector<std::atomic<bool>> released(count);
    auto release = [&](size_t i) {
        // A finished job and the sweep after an exception can both come here, so the exchange lets
        // the bytes go back once.
        if (reserved[i] != 0 && !released[i].exchange(true))
            budget->release(reserved[i]);
    };
    JobGroup group(context.pool, JobGroup::Level::inner, JobGroup::Waiter::helps, context.cancelled);
    try {
        for (size_t i = 0; i < count; ++i) {
            auto run = [&job, &failures, &release, i](const std::atomic<bool>&) {
                try {
                    job(i);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
                release(i);
            };
            if (budget == nullptr) {
                group.submit(run);
                continue;
            }
            const uint64_t need = memory(i);
            if (i > 0 && budget->tryReserve(need)) {
                // Written before the submit, because the job reads it when it releases, possibly
                // on another thread.
                reserved[i] = need;
                group.submit(run);
            } else {
                group.submitHere(run);
            }
        }
        group.wait();
    } catch (...) {
        // Jobs that never started (a cancelled run) still hold their reservations.
        group.cancelAndWait();
        for (size_t i = 0; i < count; ++i)
            release(i);
        throw;
    }
    rethrowCancellation(failures);
}

uint64_t codingMemory(const CodingContext& context, uint64_t bytes, int32_t order) {
    return streamMemoryBound(bytes, context.megabytes, order) + 2 * bytes;
}

void rethrowCancellation(const CandidateFailures& failures) {
    for (const std::exception_ptr& failure : failures)
        if (failure && errorKindOf(failure) == ErrorKind::cancelled)
            std::rethrow_exception(failure);
}

void destroyStreamList(StreamBuffer* list) {
    while (list != nullptr) {
        StreamBuffer* following = list->next;
        list->next = nullptr;
        delete list;
        list = following;
    }
}

bool sameStreamLists(const StreamBuffer* a, const StreamBuffer* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->capacity != b->capacity || a->maxOrder != b->maxOrder || a->variant != b->variant)
            return false;
        // The capacities are equal here, so one length serves both buffers.
        if (a->capacity > 0 && std::memcmp(a->begin(), b->begin(), static_cast<size_t>(a->capacity)) != 0)
            return false;
    }
    // Lists of two and three buffers differ even if the first two match: one pointer is still set
    // when the other runs out.
    return a == nullptr && b == nullptr;
}
