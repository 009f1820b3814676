// The job-group runner and the stream-list helpers of -a.
#include "app/coding/candidate_jobs.h"

#include <atomic>
#include <cstring>

#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/stream_buffer.h"
#include "engine/coding_context.h"

void runCandidateJobs(const CodingContext& context, size_t count, const std::function<void(size_t)>& job,
                      CandidateFailures& failures) {
    failures.assign(count, nullptr);
    JobGroup group(context.pool, JobGroup::Level::inner, JobGroup::Waiter::helps, context.cancelled);
    for (size_t i = 0; i < count; ++i)
        group.submit([&job, &failures, i](const std::atomic<bool>&) {
            try {
                job(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    group.wait();
    rethrowCancellation(failures);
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
        if (a->capacity > 0 && std::memcmp(a->begin(), b->begin(), static_cast<size_t>(a->capacity)) != 0)
            return false;
    }
    return a == nullptr && b == nullptr;
}
