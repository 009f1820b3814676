// The engines of a run: each coding job takes one for as long as it codes, so that no two jobs share an engine.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

class Engine;
struct CodingContext;

// Idle engines, kept with their arenas for the next job. A job takes one
// (a new one when none is idle) and gives it back when it is done; at most as
// many exist as jobs ever coded at once, so about one per worker thread. The
// one given back last is taken first, so a serial run codes every stream with
// the same engine.
class EngineShelf {
public:
    EngineShelf();
    ~EngineShelf();
    EngineShelf(const EngineShelf&) = delete;
    EngineShelf& operator=(const EngineShelf&) = delete;

    std::unique_ptr<Engine> take();
    void giveBack(std::unique_ptr<Engine> engine);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_;
};

// One engine taken from a shelf for the lifetime of the lease.
class EngineLease {
public:
    explicit EngineLease(EngineShelf& shelf);
    ~EngineLease();
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    Engine& engine() { return *engine_; }

private:
    EngineShelf& shelf_;
    std::unique_ptr<Engine> engine_;
};

// Gives `context` what it codes with for the lifetime of this record, where
// it has none: a shelf of its own (a caller that codes a single entry, such
// as a test or the library), and with `engine`, an engine taken from the shelf.
class EngineInUse {
public:
    enum Need { shelf, engine };
    EngineInUse(CodingContext& context, Need need);
    ~EngineInUse();
    EngineInUse(const EngineInUse&) = delete;
    EngineInUse& operator=(const EngineInUse&) = delete;

private:
    CodingContext& context_;
    std::unique_ptr<EngineShelf> shelf_;
    std::unique_ptr<EngineLease> lease_;
};
