// Handing out batches of jobs to helpers that wait between them.
#include "tricks/segmentation/price_team.h"

#include <chrono>

#include "base/job_group.h"
#include "base/worker_pool.h"

namespace {

// Rounds a helper waits awake for the next batch before it sleeps (a few
// tens of microseconds).
constexpr int kAwakeRounds = 4000;
// A helper that has slept this long without a batch leaves.
constexpr std::chrono::milliseconds kLongestSleep{2};

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// One batch: its jobs are numbered by `next`; `done` counts those finished.
// A helper that comes late finds `next` at or past `count` and leaves it.
struct PriceTeam::Batch {
    unsigned generation = 0;
    size_t count = 0;
    const std::function<void(size_t)>* job = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
};

PriceTeam::PriceTeam(WorkerPool* pool, unsigned helpers) {
    if (pool == nullptr || pool->isSerial() || helpers == 0)
        return;
    group_.reset(new JobGroup(pool, JobGroup::Level::inner, JobGroup::Waiter::helps));
    wanted_ = helpers;
    askForHelpers();
}

void PriceTeam::askForHelpers() {
    unsigned more = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        more = wanted_ - present_;
        present_ = wanted_;
    }
    for (unsigned h = 0; h < more; ++h)
        group_->submit([this](const std::atomic<bool>&) { help(); });
}

PriceTeam::~PriceTeam() {
    if (group_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    published_.notify_all();
    // Helpers that have not started are not started any more.
    group_->cancelAndWait();
}

void PriceTeam::work(Batch& batch) {
    for (size_t k = batch.next.fetch_add(1); k < batch.count; k = batch.next.fetch_add(1)) {
        (*batch.job)(k);
        batch.done.fetch_add(1, std::memory_order_release);
    }
}

void PriceTeam::help() {
    unsigned seen = 0;  // generation 0 is no batch; a helper joins the batch in progress
    for (;;) {
        int rounds = 0;
        while (generation_.load(std::memory_order_acquire) == seen && !stopping_.load()) {
            if (++rounds < kAwakeRounds) {
                pauseBriefly();
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (!published_.wait_for(lock, kLongestSleep,
                                     [&] { return stopping_.load() || generation_.load() != seen; })) {
                --present_;
                return;
            }
        }
        std::shared_ptr<Batch> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_.load()) {
                --present_;
                return;
            }
            batch = current_;
        }
        seen = batch->generation;
        work(*batch);
    }
}

void PriceTeam::run(size_t count, const std::function<void(size_t)>& job) {
    if (group_ == nullptr) {
        for (size_t k = 0; k < count; ++k)
            job(k);
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->job = &job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->generation = generation_.load() + 1;
        current_ = batch;
        generation_.store(batch->generation, std::memory_order_release);
    }
    published_.notify_all();
    askForHelpers();
    work(*batch);
    while (batch->done.load(std::memory_order_acquire) < count)
        pauseBriefly();
}
