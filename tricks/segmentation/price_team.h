// Helpers kept awake on a worker pool for a run of short batches of independent jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class JobGroup;
class WorkerPool;

// A team of helpers on the pool's workers that stay with the caller while it
// hands out batches: between batches they wait a little while awake, then
// asleep, so that a batch of a few hundred microseconds does not wait for
// workers to be woken. The caller always takes part in its batches and
// finishes them alone if no helper has joined. Helpers start when workers
// are free, leave when no batch has come for a while (so that a pool shared
// with other work gets its workers back) and are asked for again with the
// next batch; all leave when the team is destroyed.
class PriceTeam {
public:
    // helpers: how many helpers to ask for (0: the caller works alone).
    PriceTeam(WorkerPool* pool, unsigned helpers);
    ~PriceTeam();
    PriceTeam(const PriceTeam&) = delete;
    PriceTeam& operator=(const PriceTeam&) = delete;

    bool helped() const { return group_ != nullptr; }
    // Runs job(k) for every k in 0 .. count - 1, on the caller and the
    // helpers, and returns when all have run. Jobs must not throw.
    void run(size_t count, const std::function<void(size_t)>& job);

private:
    struct Batch;
    void help();
    void work(Batch& batch);
    void askForHelpers();

    std::unique_ptr<JobGroup> group_;
    unsigned wanted_ = 0;
    unsigned present_ = 0;  // helpers asked for that have not left (under mutex_)
    std::mutex mutex_;
    std::condition_variable published_;
    std::shared_ptr<Batch> current_;  // under mutex_
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> stopping_{false};
};
