// What the run tells its user besides the entry lines: skipped arguments,
// warnings, sizes and the closing summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// A name as it is shown on the console: control bytes become '?'.
std::string printableName(const std::string& name);

// 152089 -> "152,089".
std::string groupedCount(uint64_t value);

// The sizes at the end of an entry line: " 152,089 -> 35,341 (1.86 bpb)"
// (bits of the entry per byte of the file; no rate for an empty file).
std::string sizeSummary(uint64_t fileBytes, uint64_t entryBytes);

// The skips of one run: each is "nimbolt: <name>: <reason>" on standard
// error, with control bytes in the name shown as '?', and a run with any
// skip ends with exit status 1. Reported from any thread.
class SkipReport {
public:
    void skipped(const std::string& name, const std::string& reason);
    // True once anything was reported skipped.
    bool any() const { return any_.load(); }

private:
    std::atomic<bool> any_{false};
};

// "nimbolt: <text>" on standard error; a warning does not change the exit status.
void reportWarning(const std::string& text);

// What a run did, for its closing line.
struct RunTotals {
    uint64_t files = 0;     // files encoded, or files restored
    uint64_t archives = 0;  // decoding: archives read
    uint64_t bytesIn = 0;   // encoding: the files; decoding: the archives
    uint64_t bytesOut = 0;  // encoding: the entries; decoding: the restored files
    uint64_t upToDate = 0;  // encoding with -u: files the archive holds as they are, not appended
    uint64_t inputAppended = 0;  // encoding with -u: standard input appended (it has no time to compare)
    double seconds = 0;
};

// "3 files: 1,234,567 -> 345,678 (2.24 bpb) in 4.2 s" (encoding; with -u
// followed by ", 17 up to date, not appended" when the archive held some;
// "nothing appended, 17 files up to date in 0.1 s" when it held them all;
// ", standard input appended (no time to compare)" when it was read) or
// "3 files restored from 2 archives: 345,678 -> 1,234,567 in 1.1 s"; one file
// is "1 file".
std::string runSummary(bool encoding, const RunTotals& totals);
