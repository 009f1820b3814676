// The job group: numbered jobs on the worker pool, their failures in submission order, and the waits.
#include "base/job_group.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "base/fatal_error.h"
#include "base/worker_pool.h"

namespace {

constexpr size_t kNone = SIZE_MAX;

enum class Phase { queued, running, done };

struct Slot {
    JobGroup::Job job;
    std::atomic<bool> cancelled{false};
    std::exception_ptr error;
    Phase phase = Phase::queued;
};

// A call that a job asked the waiting thread to make.
struct WaiterCall {
    const std::function<void()>* call = nullptr;
    std::exception_ptr error;
    bool done = false;
};

}  // namespace

// Shared with the pool's tasks, which may outlive the group: a job that the
// waiter ran itself leaves its task in the pool's queue, where it finds the
// job started and does nothing.
struct JobGroup::State {
    WorkerPool* pool = nullptr;
    Level level = Level::inner;
    Waiter waiter = Waiter::helps;
    const std::atomic<bool>* outerCancelled = nullptr;
    std::thread::id owner;
    bool serial = true;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> slots;  // a deque: a slot never moves while others are added
    size_t unfinished = 0;
    size_t firstFailure = kNone;
    size_t lowestQueued = 0;  // no slot below this one is queued
    bool stopping = false;    // cancelled as a whole: jobs added from now on start cancelled
    std::deque<WaiterCall*> calls;

    // Runs a slot that this thread has claimed (phase running), and records
    // its outcome. Called without the lock.
    void execute(Slot& slot, size_t index) {
        std::exception_ptr error;
        if (slot.cancelled.load() || (outerCancelled != nullptr && outerCancelled->load())) {
            error = makeFatalError(ErrorText::cancelled);
        } else {
            try {
                slot.job(slot.cancelled);
            } catch (...) {
                error = std::current_exception();
            }
        }
        // What the job captured goes while its caller still waits for it.
        slot.job = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.error = error;
            slot.phase = Phase::done;
            --unfinished;
            if (error && index < firstFailure) {
                firstFailure = index;
                for (size_t later = index + 1; later < slots.size(); ++later)
                    slots[later].cancelled.store(true);
            }
        }
        changed.notify_all();
    }

    // A pool task: runs the slot unless the waiter has taken it already.
    void runIfQueued(size_t index) {
        Slot* slot = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot = &slots[index];
            if (slot->phase != Phase::queued)
                return;
            slot->phase = Phase::running;
        }
        execute(*slot, index);
    }

    // The lowest queued slot, claimed for this thread; null when none is queued (lock held).
    Slot* claimQueuedLocked(size_t& index) {
        while (lowestQueued < slots.size() && slots[lowestQueued].phase != Phase::queued)
            ++lowestQueued;
        if (lowestQueued == slots.size())
            return nullptr;
        index = lowestQueued;
        slots[index].phase = Phase::running;
        return &slots[index];
    }

    // Waits until `done` holds (checked with the lock held), answering calls
    // or running the group's own queued jobs meanwhile, as the waiter does.
    template <typename Done>
    void waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!calls.empty()) {
                WaiterCall* request = calls.front();
                calls.pop_front();
                lock.unlock();
                try {
                    (*request->call)();
                } catch (...) {
                    request->error = std::current_exception();
                }
                lock.lock();
                request->done = true;
                changed.notify_all();
                continue;
            }
            if (done())
                return;
            size_t index = 0;
            Slot* slot = waiter == Waiter::helps ? claimQueuedLocked(index) : nullptr;
            if (slot != nullptr) {
                lock.unlock();
                execute(*slot, index);
                lock.lock();
                continue;
            }
            changed.wait(lock);
        }
    }

    void cancelAllLocked() {
        stopping = true;
        for (Slot& slot : slots)
            slot.cancelled.store(true);
    }
};

JobGroup::JobGroup(WorkerPool* pool, Level level, Waiter waiter, const std::atomic<bool>* outerCancelled)
    : state_(std::make_shared<State>()) {
    state_->pool = pool;
    state_->level = level;
    state_->waiter = waiter;
    state_->outerCancelled = outerCancelled;
    state_->owner = std::this_thread::get_id();
    state_->serial = pool == nullptr || pool->isSerial();
}

JobGroup::~JobGroup() { cancelAndWait(); }

size_t JobGroup::add(Job job, bool here) {
    State& state = *state_;
    size_t index = 0;
    Slot* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        index = state.slots.size();
        state.slots.emplace_back();
        slot = &state.slots.back();
        slot->job = std::move(job);
        slot->cancelled.store(state.stopping || index > state.firstFailure);
        ++state.unfinished;
        if (state.serial && !here)
            slot->phase = Phase::running;
    }
    if (here)
        return index;  // the waiter runs it
    if (state.serial) {
        state.execute(*slot, index);
        return index;
    }
    std::shared_ptr<State> shared = state_;
    auto task = [shared, index] { shared->runIfQueued(index); };
    if (state.level == Level::inner)
        state.pool->submitInner(task);
    else
        state.pool->submitOuter(task);
    return index;
}

size_t JobGroup::submit(Job job) { return add(std::move(job), false); }

size_t JobGroup::submitHere(Job job) { return add(std::move(job), true); }

void JobGroup::wait() {
    State& state = *state_;
    state.waitFor([&] { return state.unfinished == 0; });
    std::exception_ptr first;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.firstFailure != kNone)
            first = state.slots[state.firstFailure].error;
    }
    if (first)
        std::rethrow_exception(first);
}

void JobGroup::waitUntilAtMost(size_t count) {
    State& state = *state_;
    state.waitFor([&] { return state.unfinished <= count; });
}

bool JobGroup::finished(size_t index) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->slots[index].phase == Phase::done;
}

void JobGroup::rethrowIfFailed(size_t index) {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        error = state_->slots[index].error;
    }
    if (!error)
        return;
    cancelAndWait();
    std::rethrow_exception(error);
}

void JobGroup::cancelAndWait() {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.cancelAllLocked();
    }
    state.waitFor([&] { return state.unfinished == 0; });
}

void JobGroup::callOnWaiter(const std::function<void()>& call) {
    State& state = *state_;
    if (state.serial || std::this_thread::get_id() == state.owner) {
        call();
        return;
    }
    WaiterCall request;
    request.call = &call;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.calls.push_back(&request);
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return request.done; });
    lock.unlock();
    if (request.error)
        std::rethrow_exception(request.error);
}
