// The closing summary of a run: what it appended, restored and left out, in
// words that read right for none, one and many.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run/run_report.h"

TEST(RunReport, TheSummarySaysWhatTheRunDid) {
    struct Case {
        bool encoding;
        uint64_t files, archives, bytesIn, bytesOut, upToDate;
        const char* expected;
        uint64_t inputAppended = 0;
    };
    const std::vector<Case> cases = {
        // Before: "0 files: 0 -> 0 in 0.0 s, 2 up to date, not appended".
        {true, 0, 0, 0, 0, 2, "nothing appended, 2 files up to date in 0.5 s"},
        {true, 0, 0, 0, 0, 1, "nothing appended, 1 file up to date in 0.5 s"},
        {true, 0, 0, 0, 0, 0, "nothing appended in 0.5 s"},
        // Before: "1 files: ...".
        {true, 1, 0, 1000, 250, 3, "1 file: 1,000 -> 250 (2.00 bpb) in 0.5 s, 3 up to date, not appended"},
        {true, 20, 0, 3050919, 1031368, 0, "20 files: 3,050,919 -> 1,031,368 (2.70 bpb) in 0.5 s"},
        {true, 3, 0, 1000, 250, 17, "3 files: 1,000 -> 250 (2.00 bpb) in 0.5 s, 17 up to date, not appended"},
        {false, 3, 2, 345678, 1234567, 0, "3 files restored from 2 archives: 345,678 -> 1,234,567 in 0.5 s"},
        {false, 2, 1, 100, 400, 0, "2 files restored from 1 archive: 100 -> 400 in 0.5 s"},
        // e -u with standard input, which has no time to compare.
        {true, 2, 0, 1000, 250, 1,
         "2 files: 1,000 -> 250 (2.00 bpb) in 0.5 s, 1 up to date, not appended, standard input appended (no time to "
         "compare)",
         1},
    };
    for (const Case& c : cases) {
        RunTotals totals;
        totals.files = c.files;
        totals.archives = c.archives;
        totals.bytesIn = c.bytesIn;
        totals.bytesOut = c.bytesOut;
        totals.upToDate = c.upToDate;
        totals.inputAppended = c.inputAppended;
        totals.seconds = 0.5;
        EXPECT_EQ(runSummary(c.encoding, totals), c.expected);
    }
}
