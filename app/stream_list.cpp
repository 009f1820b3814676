// The stream list of an entry: one job per stream on the workers, their bytes and marks put back in list order.
#include "app/stream_list.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"
#include "engine/coding_context.h"
#include "engine/stream_coder.h"

namespace {

// The coding of one stream of a list on a worker: its bytes, its marks and its error.
struct StreamJob {
    StreamBuffer* buffer = nullptr;
    std::vector<uint8_t> bytes;
    std::exception_ptr error;  // what its coding threw; null when it succeeded
    uint64_t reserved = 0;  // bytes held in the memory budget while it runs
};

}  // namespace

void encodeStreamList(CodingContext& context, StreamBuffer* list, std::vector<uint8_t>& out) {
    // Take the list apart: every buffer becomes one job (with its match-length stream).
    std::vector<std::unique_ptr<StreamJob>> jobs;
    for (StreamBuffer* buffer = list; buffer != nullptr;) {
        StreamBuffer* following = buffer->next;
        buffer->next = nullptr;
        jobs.emplace_back(new StreamJob);
        jobs.back()->buffer = buffer;
        buffer = following;
    }
    WorkerPool* pool = context.pool;
    if (pool == nullptr || pool->isSerial() || jobs.size() < 2) {
        for (std::unique_ptr<StreamJob>& job : jobs) {
            StreamBuffer* buffer = job->buffer;
            job->buffer = nullptr;
            try {
                encodeStreamAndLengths(context, buffer, out);
            } catch (...) {
                for (std::unique_ptr<StreamJob>& rest : jobs)
                    delete rest->buffer;
                throw;
            }
        }
        return;
    }

    // Parallel: each stream on a worker with a line of its own inside the entry's line.
    LineSequence marks(context.line, jobs.size(), context.line == nullptr);
    std::atomic<size_t> unfinished(jobs.size());
    std::atomic<bool> failed(false);
    auto run = [&](size_t i) {
        StreamJob& job = *jobs[i];
        CodingContext own = context;
        own.line = marks.line(i);
        StreamBuffer* buffer = job.buffer;
        job.buffer = nullptr;
        try {
            if (failed.load())
                fatalError<ErrorText::cancelled>();
            encodeStreamAndLengths(own, buffer, job.bytes);
        } catch (...) {
            job.error = std::current_exception();
            failed.store(true);
        }
        marks.finish(i);
        if (job.reserved != 0 && context.budget != nullptr)
            context.budget->release(job.reserved);
        // The last touch of this call's state: the pool wakes the waiter after the job.
        unfinished.fetch_sub(1);
    };
    // The first stream is coded here; the others go to the workers when the
    // memory they may touch fits, and are coded here in turn otherwise.
    std::vector<size_t> local;
    for (size_t i = 1; i < jobs.size(); ++i) {
        StreamJob& job = *jobs[i];
        const uint64_t need = streamMemoryBound(static_cast<uint64_t>(job.buffer->capacity), context.megabytes,
                                                std::min(job.buffer->maxOrder, context.modelOrder)) +
                              2 * static_cast<uint64_t>(job.buffer->capacity);
        if (context.budget == nullptr || context.budget->tryReserve(need)) {
            job.reserved = context.budget == nullptr ? 0 : need;
            pool->submitInner([&run, i] { run(i); });
        } else {
            local.push_back(i);
        }
    }
    run(0);
    for (size_t i : local)
        run(i);
    pool->helpUntil([&] { return unfinished.load() == 0; });

    // A stream that was cancelled because another one failed reports the other one's error.
    for (std::unique_ptr<StreamJob>& job : jobs)
        if (job->error && errorKindOf(job->error) != ErrorKind::cancelled)
            std::rethrow_exception(job->error);
    for (std::unique_ptr<StreamJob>& job : jobs)
        if (job->error)
            std::rethrow_exception(job->error);
    for (std::unique_ptr<StreamJob>& job : jobs)
        out.insert(out.end(), job->bytes.begin(), job->bytes.end());
}
