// Replays a fuzz target's committed seed corpus and its regression files (the
// inputs that once found a defect) in the ordinary test run, with any compiler.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> files;
    if (DIR* listing = opendir(directory.c_str())) {
        while (dirent* item = readdir(listing))
            if (item->d_name[0] != '.')
                files.push_back(directory + "/" + item->d_name);
        closedir(listing);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replayAll(const std::string& directory, size_t atLeast) {
    const std::vector<std::string> files = filesIn(directory);
    // Word coding reads the dictionary from the current directory, as the program does.
    ScopedDirectory inData(dictionaryDirectory());
    EXPECT_GE(files.size(), atLeast) << directory;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes input = readFileBytes(path);
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

}  // namespace

TEST(FuzzReplay, SeedCorpus) { replayAll(sourceDir() + "/tests/fuzz/corpus/" NIMBOLT_FUZZ_TARGET, 5); }

TEST(FuzzReplay, RegressionFiles) { replayAll(sourceDir() + "/tests/fuzz/regressions/" NIMBOLT_FUZZ_TARGET, 0); }
