// The job group: the first failure in submission order, cancellation of the jobs after it, nested waits, calls to the waiter.
#include "base/job_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal_error.h"
#include "base/worker_pool.h"

namespace {

// A one-shot signal between threads.
class Signal {
public:
    Signal() : future_(promise_.get_future().share()) {}
    // May be called only once per Signal: a second set_value on the same promise throws
    // std::future_error.
    void raise() { promise_.set_value(); }
    void await() const { future_.wait(); }

private:
    // Has to stay declared before future_: members are initialised in declaration order, and the
    // constructor takes the future out of this promise.
    std::promise<void> promise_;
    std::shared_future<void> future_;
};

// Gives the message of the failure that wait() rethrows, or an empty string when it returns
// normally. Only FatalError is turned into text; other exceptions pass through to the caller.
std::string messageOfWait(JobGroup& group) {
    try {
        group.wait();
    } catch (const FatalError& error) {
        return error.what();
    }
    return "";
}

// Pools as the program makes them: one thread (-j1, every job at once on the caller) and several.
const unsigned kPoolSizes[] = {1, 2, 4};

TEST(JobGroup, WaitRethrowsTheFirstFailureInSubmissionOrderNotTheEarliest) {
    // The first job blocks until the second one has failed, so the two must be able to run at the
    // same time; a single thread would never get to the second.
    WorkerPool pool(4);
    JobGroup group(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
    Signal laterFailed;
    std::atomic<bool> firstWasCancelled(false);
    // Job 1 fails first in time; job 0 fails after it and is the one reported.
    group.submit([&](const std::atomic<bool>& cancelled) {
        laterFailed.await();
        firstWasCancelled = cancelled.load();
        fatalError<ErrorText::readWrite>("first.nbt");
    });
    group.submit([&](const std::atomic<bool>&) {
        try {
            fatalError<ErrorText::readWrite>("second.nbt");
        } catch (...) {
            // The rethrow ends this job, so the signal that releases the first job has to be
            // raised before it.
            laterFailed.raise();
            throw;
        }
    });
    EXPECT_EQ(messageOfWait(group), "read/write for file first.nbt");
    EXPECT_FALSE(firstWasCancelled.load()) << "a failure cancels only the jobs after it";
}

TEST(JobGroup, EachKindOfFailureComesBackAsItWasThrown) {
    const struct {
        void (*raise)();
        ErrorKind kind;
    } cases[] = {
        {[] { fatalError<ErrorText::userBreak>(); }, ErrorKind::userBreak},
        {[] { fatalError<ErrorText::damagedLineStream>(); }, ErrorKind::damage},
        {[] { throw std::bad_alloc(); }, ErrorKind::memory},
        {[] { throw std::logic_error("bug"); }, ErrorKind::internal},
    };
    for (unsigned threads : kPoolSizes) {
        for (const auto& c : cases) {
            WorkerPool pool(threads);
            JobGroup group(&pool, JobGroup::Level::inner, JobGroup::Waiter::helps);
            // A job that succeeds comes first, so the failure has to be found behind it and not at
            // the front of the group.
            group.submit([](const std::atomic<bool>&) {});
            group.submit([&](const std::atomic<bool>&) { c.raise(); });
            std::exception_ptr error;
            try {
                group.wait();
            } catch (...) {
                // Catches everything, since two of the rows throw standard exceptions that
                // messageOfWait would let through.
                error = std::current_exception();
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(errorKindOf(error), c.kind) << threads << " threads";
        }
    }
}

TEST(JobGroup, AFailureCancelsRunningAndLaterJobsButNotEarlierOnes) {
    // One thread is left out: the first job waits for a signal from the second, so it would block
    // for ever if the second could not start beside it.
    for (unsigned threads : {2u, 4u}) {
        WorkerPool pool(threads);
        JobGroup group(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
        Signal runningStarted;
        std::atomic<bool> runningSawCancel(false);
        std::atomic<int> lateJobsRun(0);
        group.submit([&](const std::atomic<bool>& cancelled) {
            // Holding the failure back until the second job is under way makes the cancellation
            // reach a running job, not one still waiting to start.
            runningStarted.await();
            fatalError<ErrorText::damagedTextHeader>();
            (void)cancelled;
        });
        // Runs until it is cancelled (as the coder does, at its next check).
        group.submit([&](const std::atomic<bool>& cancelled) {
            runningStarted.raise();
            while (!cancelled.load())
                std::this_thread::yield();
            runningSawCancel = true;
            // This error comes from the cancellation itself and must not take the place of the
            // first job's failure, which the wait below still has to report.
            fatalError<ErrorText::cancelled>();
        });
        // Waits until no job is left unfinished but does not rethrow the failure; that comes out
        // only in messageOfWait, after more jobs have been submitted to the failed group.
        group.waitUntilAtMost(0);
        EXPECT_TRUE(runningSawCancel.load());
        // Jobs submitted after the failure never run.
        for (int i = 0; i < 3; ++i)
            group.submit([&](const std::atomic<bool>&) { ++lateJobsRun; });
        EXPECT_EQ(messageOfWait(group), "damaged text trick header");
        EXPECT_EQ(lateJobsRun.load(), 0);
    }
}

TEST(JobGroup, WithOneThreadAFailureStopsTheJobsAfterIt) {
    WorkerPool pool(1);
    JobGroup group(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
    // Needs no lock: with one thread, the jobs run one after another on the caller.
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        group.submit([&, i](const std::atomic<bool>&) {
            ran.push_back(i);
            if (i == 2)
                fatalError<ErrorText::outOfMemory>();
        });
    // Asked before any wait: the last job counts as finished although it was skipped.
    EXPECT_TRUE(group.finished(4));
    // Job 2 records itself before it fails, so it is in the list; jobs 3 and 4 are not.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(messageOfWait(group), "out of memory");
}

TEST(JobGroup, TheCallersCancellationStopsJobsThatHaveNotStarted) {
    for (unsigned threads : kPoolSizes) {
        WorkerPool pool(threads);
        // Already set before the group exists, so the result does not depend on timing. It is
        // declared ahead of the group that points to it and therefore outlives it.
        std::atomic<bool> outer(true);
        JobGroup group(&pool, JobGroup::Level::inner, JobGroup::Waiter::helps, &outer);
        std::atomic<int> run(0);
        for (int i = 0; i < 4; ++i)
            group.submit([&](const std::atomic<bool>&) { ++run; });
        // The wait reports the cancellation although no job ran that could have thrown it.
        EXPECT_EQ(messageOfWait(group), "cancelled");
        EXPECT_EQ(run.load(), 0);
    }
}

// Which group the current thread waits for, as the nested jobs below set it:
// a waiting thread may run only jobs of that group.
thread_local const JobGroup* t_waitingFor = nullptr;

// Waits nest on one thread, because a helping waiter can run a job that waits in turn. The
// previous mark is therefore put back afterwards; if the inner one stayed, further jobs of the
// outer group would be counted as strangers.
void waitMarked(JobGroup& group) {
    const JobGroup* outer = t_waitingFor;
    t_waitingFor = &group;
    group.wait();
    t_waitingFor = outer;
}

// A job of `group` at `depth`: below the last level it adds `fanOut` sub-jobs and waits for them.
void nestedJob(WorkerPool& pool, const JobGroup* group, int depth, int fanOut, std::atomic<int>& leaves,
               std::atomic<int>& strangers) {
    // A thread without a mark is not inside a marked wait and may take any job. A marked one may
    // run only jobs submitted to the group it waits for; anything else is counted here.
    if (t_waitingFor != nullptr && t_waitingFor != group)
        ++strangers;
    if (depth == 0) {
        ++leaves;
        return;
    }
    // The waiter has to help: every job above the last level occupies its thread while it waits,
    // so with more such jobs than threads, purely blocking waits would leave nobody to run the
    // sub-jobs.
    JobGroup inner(&pool, JobGroup::Level::inner, JobGroup::Waiter::helps);
    // The sub-jobs refer to the local group, which stays valid because waitMarked below returns
    // only after they are done.
    for (int i = 0; i < fanOut; ++i)
        inner.submit([&, depth, fanOut](const std::atomic<bool>&) {
            nestedJob(pool, &inner, depth - 1, fanOut, leaves, strangers);
        });
    waitMarked(inner);
}

TEST(JobGroup, NestedWaitsFinishWithAnyNumberOfWorkersAndRunOnlyTheirOwnJobs) {
    for (unsigned threads : kPoolSizes) {
        WorkerPool pool(threads);
        std::atomic<int> leaves(0);
        std::atomic<int> strangers(0);
        {
            JobGroup files(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
            // More files than workers, each waiting for sub-jobs that wait for their own.
            for (int file = 0; file < 6; ++file)
                files.submit([&](const std::atomic<bool>&) { nestedJob(pool, nullptr, 3, 4, leaves, strangers); });
            files.wait();
        }
        // Each file starts at depth 3 with a fan-out of 4: 4 jobs at depth 2, 16 at depth 1 and 64
        // leaves at depth 0, so six files give 384.
        EXPECT_EQ(leaves.load(), 6 * 4 * 4 * 4) << threads << " threads";
        EXPECT_EQ(strangers.load(), 0) << "a waiting thread ran a job of another group";
    }
}

TEST(JobGroup, JobsForTheWaiterRunOnTheWaitingThreadInOrder) {
    for (unsigned threads : kPoolSizes) {
        WorkerPool pool(threads);
        JobGroup group(&pool, JobGroup::Level::inner, JobGroup::Waiter::helps);
        const std::thread::id here = std::this_thread::get_id();
        // Filled without a lock, which is right only as long as all these jobs run on this one
        // thread, as the check on elsewhere confirms.
        std::vector<int> order;
        std::atomic<int> elsewhere(0);
        for (int i = 0; i < 3; ++i)
            group.submitHere([&, i](const std::atomic<bool>&) {
                if (std::this_thread::get_id() != here)
                    ++elsewhere;
                order.push_back(i);
            });
        group.wait();
        EXPECT_EQ(elsewhere.load(), 0);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    }
}

// The group's waiter only waits and runs no ordinary jobs for the pool, yet it must still carry
// out the calls that jobs send to it.
TEST(JobGroup, CallsToTheWaiterRunOnItsThreadAndTheirErrorsReturn) {
    for (unsigned threads : kPoolSizes) {
        WorkerPool pool(threads);
        JobGroup group(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
        const std::thread::id main = std::this_thread::get_id();
        std::atomic<int> onMain(0);
        std::atomic<int> errorsBack(0);
        for (int i = 0; i < 8; ++i)
            group.submit([&, i](const std::atomic<bool>&) {
                try {
                    // The call returns to the job only when the waiter has run it, and an error
                    // thrown inside comes out here, in the job that asked.
                    group.callOnWaiter([&] {
                        if (std::this_thread::get_id() == main)
                            ++onMain;
                        if (i % 2 == 1)
                            fatalError<ErrorText::userBreak>();
                    });
                } catch (const FatalError& error) {
                    // Handled inside the job, so the job itself succeeds and group.wait() below
                    // has nothing to rethrow. Only the odd numbers 1, 3, 5 and 7 throw, hence four
                    // errors for eight calls.
                    if (error.kind() == ErrorKind::userBreak)
                        ++errorsBack;
                }
            });
        group.wait();
        EXPECT_EQ(onMain.load(), 8) << threads << " threads";
        EXPECT_EQ(errorsBack.load(), 4);
    }
}

TEST(JobGroup, LeavingTheGroupCancelsAndWaitsForItsJobs) {
    WorkerPool pool(3);
    // Declared outside the block, so that the counter outlives the group and can be read after its
    // destructor.
    std::atomic<int> stillRunning(0);
    {
        JobGroup group(&pool, JobGroup::Level::outer, JobGroup::Waiter::waitsOnly);
        for (int i = 0; i < 3; ++i)
            group.submit([&](const std::atomic<bool>& cancelled) {
                ++stillRunning;
                // Nothing but cancellation ends this loop, and wait() is not called: the
                // destructor has to set the flag itself, or the test would hang.
                while (!cancelled.load())
                    std::this_thread::yield();
                --stillRunning;
            });
    }
    // Jobs that started have counted themselves down again, and jobs cancelled before their start
    // never counted up. A destructor that did not wait could leave the number above zero.
    EXPECT_EQ(stillRunning.load(), 0);
}

}  // namespace
