// Measuring builds only, never shipped: the model-memory cache lines that each coding step touches, recorded by one
// build (NIMBOLT_PREFETCH_RECORD: every unit access traced) and requested steps ahead by another
// (NIMBOLT_PREFETCH_CEILING: only a hook at the start of each step), to time a coder that never waits for them.
#pragma once

#include <cstdint>
#include <vector>

struct PrefetchTrace {
    bool replaying = false;          // ceiling build: request the lines ahead
    uint32_t ahead = 4;              // the lines of step t + ahead are requested at step t
    const uint8_t* arena = nullptr;  // the arena the lines are in
    std::vector<uint32_t> lines;     // arena offset / 64 of every line, step after step
    std::vector<uint32_t> stepStart; // where each step's lines begin in `lines`
    uint64_t step = 0;               // the step being coded
    uint32_t recent[16];             // recording: this step's lines so far (a line is kept once)
    uint32_t recentCount = 0;
};

// One coder at a time: the measuring drivers code one stream on one thread.
extern PrefetchTrace g_prefetchTrace;

#ifdef NIMBOLT_PREFETCH_RECORD
// Unit `index` (unit 1 at the arena's first byte) is about to be read or written.
inline void traceUnitTouch(uint32_t index) {
    PrefetchTrace& t = g_prefetchTrace;
    const uint32_t line = static_cast<uint32_t>((static_cast<uint64_t>(index) * 12 - 12) >> 6);
    for (uint32_t i = 0; i < t.recentCount; ++i)
        if (t.recent[i] == line)
            return;
    if (t.recentCount < 16)
        t.recent[t.recentCount++] = line;
    t.lines.push_back(line);
}

inline void traceStepStart() {
    PrefetchTrace& t = g_prefetchTrace;
    t.stepStart.push_back(static_cast<uint32_t>(t.lines.size()));
    t.recentCount = 0;
}
#endif

#ifdef NIMBOLT_PREFETCH_CEILING
// A coding step begins: while replaying, the lines of the step `ahead` steps on are requested.
inline void traceStepStart() {
    PrefetchTrace& t = g_prefetchTrace;
    if (!t.replaying)
        return;
    const uint64_t s = t.step + t.ahead;
    t.step++;
    if (s + 1 < t.stepStart.size())
        for (uint32_t i = t.stepStart[s]; i < t.stepStart[s + 1]; ++i)
            __builtin_prefetch(t.arena + 64 * static_cast<uint64_t>(t.lines[i]));
}
#endif
