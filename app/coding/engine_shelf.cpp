// The shelf of idle engines: taking, creating and giving back.
#include "app/coding/engine_shelf.h"

#include "engine/engine.h"
#include "tricks/coding_context.h"

// Lends engines to coding jobs, building one when none is idle. A lease takes an engine when
// constructed and returns it when destroyed. The in-use record fills the context's empty pointers
// and clears those it filled.
EngineShelf::EngineShelf() = default;
EngineShelf::~EngineShelf() = default;

std::unique_ptr<Engine> EngineShelf::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Engine> engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
    }
    // Built after the lock is released, so other threads need not wait for it.
    return std::unique_ptr<Engine>(new Engine);
}

void EngineShelf::giveBack(std::unique_ptr<Engine> engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(engine));
}

EngineLease::EngineLease(EngineShelf& shelf) : shelf_(shelf), engine_(shelf.take()) {}

EngineLease::~EngineLease() { shelf_.giveBack(std::move(engine_)); }

EngineInUse::EngineInUse(CodingContext& context, Need need) : context_(context) {
    if (context.engines == nullptr) {
        shelf_.reset(new EngineShelf);
        context.engines = shelf_.get();
    }
    if (need == engine && context.engine == nullptr) {
        lease_.reset(new EngineLease(*context.engines));
        context.engine = &lease_->engine();
    }
}

EngineInUse::~EngineInUse() {
    if (lease_)
        context_.engine = nullptr;
    // The lease ends while the shelf still exists, since its destructor gives the engine back
    // there.
    lease_.reset();
    if (shelf_)
        context_.engines = nullptr;
}
