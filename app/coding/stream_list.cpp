// The stream list of an entry: one job per stream on the workers, their bytes and marks put back in list order.
#include "app/coding/stream_list.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "app/coding/engine_shelf.h"
#include "app/run/live_progress.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/job_group.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"
#include "engine/model_memory.h"
#include "engine/stream_coder.h"
#include "tricks/coding_context.h"

namespace {

// The coding of one stream of a list on a worker: its bytes, its marks and its error.
struct StreamJob {
    StreamBuffer* buffer = nullptr;  // owned until its coding takes it
    std::vector<uint8_t> bytes;
    uint64_t reserved = 0;  // bytes held in the memory budget while it runs
    std::atomic<bool> released{false};
    ~StreamJob() { delete buffer; }
};

// Runs `code` with an engine of its own: one taken from the context's shelf
// for the call, or the context's engine when there is no shelf (a caller that
// codes its streams in turn on its own engine).
template <typename Code>
void withEngine(CodingContext& context, Code code) {
    if (context.engines == nullptr) {
        code(*context.engine);
        return;
    }
    EngineLease lease(*context.engines);
    code(lease.engine());
}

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
    if (pool == nullptr || pool->isSerial() || context.engines == nullptr || jobs.size() < 2) {
        for (std::unique_ptr<StreamJob>& job : jobs) {
            StreamBuffer* buffer = job->buffer;
            job->buffer = nullptr;
            withEngine(context, [&](Engine& engine) { encodeStreamAndLengths(engine, context, buffer, out); });
        }
        return;
    }

    // Parallel: each stream on a worker with a line of its own inside the entry's line.
    LineSequence marks(context.line, jobs.size(), context.line == nullptr);
    auto release = [&](StreamJob& job) {
        if (job.reserved != 0 && !job.released.exchange(true))
            context.budget->release(job.reserved);
    };
    auto code = [&](size_t i) {
        StreamJob& job = *jobs[i];
        LineProgress progress(marks.line(i), showsLiveProgress(context));
        // A coding without a line of its own (a piece on a worker) passes its
        // live progress on to the figure its caller shows.
        MarksOnLine forwarded(marks.line(i), context.progress);
        CodingContext own = context;
        own.line = marks.line(i);
        own.progress = context.line == nullptr && showsLiveProgress(context) ? static_cast<StreamProgress*>(&forwarded)
                                                                               : &progress;
        StreamBuffer* buffer = job.buffer;
        job.buffer = nullptr;
        try {
            withEngine(own, [&](Engine& engine) { encodeStreamAndLengths(engine, own, buffer, job.bytes); });
        } catch (...) {
            marks.finish(i);
            release(job);
            throw;
        }
        marks.finish(i);
        release(job);
    };
    {
        // The first stream is coded here; the others go to the workers when the
        // memory they may touch fits, and are coded here in turn otherwise. A
        // stream that fails cancels those after it; the first failure in list
        // order is the entry's.
        JobGroup group(pool, JobGroup::Level::inner, JobGroup::Waiter::helps, context.cancelled);
        for (size_t i = 0; i < jobs.size(); ++i) {
            StreamJob& job = *jobs[i];
            auto run = [&code, i](const std::atomic<bool>&) { code(i); };
            const uint64_t need = streamMemoryBound(static_cast<uint64_t>(job.buffer->capacity), context.megabytes,
                                                    std::min(job.buffer->maxOrder, context.modelOrder)) +
                                  2 * static_cast<uint64_t>(job.buffer->capacity);
            if (i > 0 && (context.budget == nullptr || context.budget->tryReserve(need))) {
                job.reserved = context.budget == nullptr ? 0 : need;
                group.submit(run);
            } else {
                group.submitHere(run);
            }
        }
        try {
            group.wait();
        } catch (...) {
            // Streams that never started still hold their reservations.
            for (std::unique_ptr<StreamJob>& job : jobs)
                release(*job);
            throw;
        }
    }
    for (std::unique_ptr<StreamJob>& job : jobs)
        out.insert(out.end(), job->bytes.begin(), job->bytes.end());
}
