// The helpers that price a grouping pass's batches: every job of a batch runs once, whether helpers are awake, asleep, gone or never started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/job_group.h"
#include "base/worker_pool.h"
#include "tricks/segmentation/price_team.h"

namespace {

// Runs batches of the given sizes, pausing `pause` between them, and checks
// that each batch's jobs ran exactly once before run returned.
void runBatches(PriceTeam& team, const std::vector<size_t>& sizes, std::chrono::milliseconds pause) {
    for (const size_t size : sizes) {
        std::vector<std::atomic<int>> runs(size);
        for (auto& r : runs)
            r.store(0);
        team.run(size, [&runs](size_t k) { runs[k].fetch_add(1); });
        for (size_t k = 0; k < size; ++k)
            ASSERT_EQ(runs[k].load(), 1) << "batch of " << size << ", job " << k;
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
}

}  // namespace

TEST(PriceTeam, EveryJobOfEveryBatchRunsOnce) {
    const std::vector<size_t> sizes = {1, 2, 16, 17, 300, 2048, 0, 5, 64, 1000};
    struct Case {
        unsigned threads;
        unsigned helpers;
        int pauseMs;  // between batches: long pauses let the helpers leave and be asked for again
    };
    const Case cases[] = {{1, 0, 0}, {1, 3, 0}, {4, 0, 0}, {4, 3, 0}, {4, 3, 5}, {2, 8, 0}, {8, 7, 3}};
    for (const Case& c : cases) {
        WorkerPool pool(c.threads);
        PriceTeam team(&pool, c.helpers);
        for (int round = 0; round < 20; ++round)
            runBatches(team, sizes, std::chrono::milliseconds(round % 4 == 0 ? c.pauseMs : 0));
    }
}

TEST(PriceTeam, EndsWhileItsHelpersWaitForBusyWorkers) {
    // Every worker is busy until the team is gone: the caller does the
    // batches alone, and the helpers that never started are not waited for.
    WorkerPool pool(3);
    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
    JobGroup holders(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
    for (int w = 0; w < 3; ++w) {
        holders.submit([&release, &busy](const std::atomic<bool>&) {
            busy.fetch_add(1);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    while (busy.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        PriceTeam team(&pool, 2);
        runBatches(team, {100, 3, 500}, std::chrono::milliseconds(0));
    }
    release.store(true);
    holders.wait();
}
