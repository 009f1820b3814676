// Worker threads for coding: files, trick candidates and the streams of one entry, in parallel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A pool of up to `threads` workers, started as jobs arrive, with two queues: inner jobs (streams of an entry,
// trick candidates), which are taken first, and outer jobs (whole files or
// archives). A pool of one thread starts none: every job runs at once on the
// caller, which is exactly the serial program.
//
// The pool only runs what it is given; waiting for jobs, their failures and
// their cancellation belong to JobGroup (base/job_group.h), which every
// caller goes through.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threads() const { return threadCount_; }
    bool isSerial() const { return serial_; }

    void submitInner(std::function<void()> job);
    void submitOuter(std::function<void()> job);

private:
    void workerLoop();
    // Starts one more worker when a job waits and none is idle (under the lock).
    void growLocked();
    unsigned threadCount_;
    // Fixed when the pool is made (workers_ grows under the lock while jobs are submitted).
    bool serial_;
    unsigned idle_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> inner_;
    std::deque<std::function<void()>> outer_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Memory the running jobs may touch, kept below what the system has available.
// A reservation that does not fit waits until others are released; one that is
// alone always fits, so that nothing fails that a single worker could do.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limitBytes) : limit_(limitBytes) {}
    // Blocks until `bytes` fit (or nothing else is reserved), then reserves them.
    void reserve(uint64_t bytes);
    // Reserves `bytes` only if they fit now.
    bool tryReserve(uint64_t bytes);
    void release(uint64_t bytes);
    uint64_t limit() const { return limit_; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};
