// A group of jobs that one caller submits and waits for: failures in submission order, cancellation, nested waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

class WorkerPool;

// Jobs submitted by one caller, run on a worker pool (or, without one, at
// once on the caller), each numbered in submission order from 0.
//
// A job that throws has failed: its exception is kept as it is (a user break
// is one more kind of failure). The first failure cancels every job after it
// in submission order: a job that has not started yet does not run and fails
// as cancelled, and a running one sees its cancellation flag set (it stops at
// its next check). The jobs before it go on. Waiting rethrows the first
// failure in submission order.
//
// Waiting inside a job for its own sub-jobs is safe: a waiter that helps
// runs, on its own stack, only the queued jobs of the group it waits for,
// never unrelated work, and blocks while the rest run on other workers (each
// of which can finish its own jobs the same way, so nested waits never
// deadlock, also with one worker). A waiter that only waits runs no job; it
// answers calls that jobs make to it instead (the main thread, which asks the
// user questions).
//
// The destructor cancels what has not finished and waits for it, so no job
// outlives the state it uses; callers that own that state in variables
// declared after the group call cancelAndWait themselves on the way out.
class JobGroup {
public:
    using Job = std::function<void(const std::atomic<bool>& cancelled)>;
    enum class Level { inner, outer };  // the pool's queue: inner jobs are taken first
    enum class Waiter { helps, waitsOnly };

    // `outerCancelled` (may be null): the caller's own cancellation; once it is
    // set, jobs that have not started fail as cancelled.
    JobGroup(WorkerPool* pool, Level level, Waiter waiter, const std::atomic<bool>* outerCancelled = nullptr);
    ~JobGroup();
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    // Adds a job for the workers (without workers it runs here and now).
    size_t submit(Job job);
    // Adds a job that only the waiting thread runs, when it waits.
    size_t submitHere(Job job);

    // Blocks until every job has finished, then rethrows the first failure.
    void wait();
    // Blocks until at most `count` jobs are unfinished.
    void waitUntilAtMost(size_t count);
    // True once job `index` has finished (successfully or not).
    bool finished(size_t index) const;
    // Rethrows job `index`'s failure, if it failed, once every job has stopped.
    void rethrowIfFailed(size_t index);
    // Cancels every unfinished job and waits for all of them.
    void cancelAndWait();

    // From a job of a group whose waiter only waits: runs `call` on the
    // waiting thread (while it is in one of the waits above) and returns once
    // it has run; its exception travels back to the job. Without workers it
    // runs at once.
    void callOnWaiter(const std::function<void()>& call);

private:
    struct State;
    size_t add(Job job, bool here);
    std::shared_ptr<State> state_;
};
