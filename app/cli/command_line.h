// Reading the command and the switches into the run's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run/overwrite_answer.h"

struct DriverSettings {
    bool encode = true;
    char inspect = 0;                // 'T' (test) or 'L' (list): decode without writing; 0: e or d
    bool deleteAfter = false;
    std::string archiveName;        // empty: one archive per file
    int32_t memoryMegabytes = 3072;  // multiple of 48 in [48, 24576]
    int32_t modelOrder = 12;         // [2, 128]
    bool hasTrick = false;
    std::string trickText;
    bool autoTrick = false;          // -a: the trick text and order chosen per file
    uint32_t autoEffort = 1;         // -a(N): 9 exhaustive, 0 every trick at the -o order, else by estimate
    int32_t workers = 0;             // -jN; 0: one per online processor
    bool recursive = false;          // -r: folder arguments are walked
    bool followFileLinks = false;    // -L: links met in a walk are archived as their files
    bool outsideLinks = false;       // -k: d restores symbolic links whatever their targets
    std::string targetDirectory;     // -CDIR: restore into DIR; empty: the current folder
    OverwriteAnswer overwriteAnswer = OverwriteAnswer::Ask;  // -y, -n
    bool plain = false;              // -p: entries without the trailer
    bool toStandardOutput = false;   // d -c: restored data to standard output, no files
    std::string standardInputName;   // -iNAME: the entry name of standard input ("stdin" without it)
    bool update = false;             // -u: e -f leaves out files whose newest entry has their path, length and time
    uint32_t version = 0;            // -vN: d restores version N of each name (1: the oldest); 0: the newest
    bool wideListing = false;        // -w: l shows every column, not only those that fit 100 columns
    int32_t pieceMegabytes = 0;      // -sN: cut every source into pieces of N MB; 0: only what must be
    std::vector<std::string> fileArguments;
    std::vector<std::string> chosenEntries;  // d: the names and patterns after "--"
};

// Decimal integer with optional blanks and sign, stopping at the first
// non-digit and saturating at the signed 32-bit limits; no digits gives 0.
int32_t readSaturatingInt(const char* text);

// Memory switch value in MB -> a multiple of 48 in [48, 24576].
int32_t clampMemoryMegabytes(int32_t requested);
// Order switch value -> [2, 128].
int32_t clampModelOrder(int32_t requested);

// Most worker threads -j accepts.
constexpr int32_t kMaxWorkers = 256;
// Worker switch value -> [1, 256], or 0 (no value, 0 or less) for the default.
int32_t clampWorkerCount(int32_t requested);

// Archive name used by -f without a value, from the current directory.
std::string defaultArchiveName(const std::string& currentDirectory);

// Reads argv[1..argc-1] (at least two arguments). Unknown commands and
// switches, a second trick, and an -f archive that exists without the entry
// magic are fatal errors. A switch the command does not use is reported on
// standard error and ignored, without a word for the filter -z (`filter`),
// whose command line carries the same switches for both directions.
DriverSettings parseCommandLine(int argc, char** argv, bool filter = false);
