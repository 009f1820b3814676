// The worker pool and the memory budget of the running jobs.
#include "base/worker_pool.h"

// Runs submitted jobs on threads started as the queues fill, and separately accounts for reserved
// memory. The submit calls queue a job under the lock and may start a worker; workerLoop takes
// jobs out until the destructor asks it to stop. MemoryBudget has its own lock, and its reserve
// waits for release.
WorkerPool::WorkerPool(unsigned threads) : threadCount_(threads < 1 ? 1 : threads), serial_(threadCount_ == 1) {
    // One worker from the start marks the pool as parallel; the others come
    // when there is work for them, so a run of one small file starts one thread.
    if (threadCount_ > 1)
        workers_.emplace_back([this] { workerLoop(); });
}

void WorkerPool::growLocked() {
    // A notified worker counts as idle until it wakes, so the queue length is compared with idle_:
    // two waiting jobs and one idle worker start another.
    const size_t waiting = inner_.size() + outer_.size();
    if (waiting > idle_ && workers_.size() < threadCount_)
        workers_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void WorkerPool::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !inner_.empty() || !outer_.empty(); });
        --idle_;
        // Jobs still queued at shutdown are run before the worker leaves.
        if (stopping_ && inner_.empty() && outer_.empty())
            return;
        std::deque<std::function<void()>>& queue = inner_.empty() ? outer_ : inner_;
        std::function<void()> job = std::move(queue.front());
        queue.pop_front();
        // The job runs unlocked so that it can submit others. It must not throw, since an
        // exception leaving a thread ends the program.
        lock.unlock();
        job();
        lock.lock();
    }
}

void WorkerPool::submitInner(std::function<void()> job) {
    if (isSerial()) {
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_.push_back(std::move(job));
        growLocked();
    }
    changed_.notify_all();
}

void WorkerPool::submitOuter(std::function<void()> job) {
    if (isSerial()) {
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outer_.push_back(std::move(job));
        growLocked();
    }
    changed_.notify_all();
}

void MemoryBudget::reserve(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a limit of 100, a request for 150 is admitted when nothing is reserved, and then even
    // 10 more must wait.
    released_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= limit_; });
    used_ += bytes;
}

bool MemoryBudget::tryReserve(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ != 0 && used_ + bytes > limit_)
        return false;
    used_ += bytes;
    return true;
}

void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stops at zero, as an unsigned wrap would make the budget look full.
        used_ -= bytes < used_ ? bytes : used_;
    }
    released_.notify_all();
}
