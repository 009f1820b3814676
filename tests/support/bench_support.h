// Small helpers of the measuring programs that link no test support library
// (the ceiling builds link an engine of their own): a thread's CPU clock and
// reading a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

// CPU time of this thread: on a shared machine it leaves out the time other
// processes hold the core, which wall time counts.
inline double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The whole file, or nothing when it cannot be read.
inline std::vector<uint8_t> readWholeFile(const char* path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return data;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::rewind(f);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0 && std::fread(data.data(), 1, data.size(), f) != data.size())
        data.clear();
    std::fclose(f);
    return data;
}
