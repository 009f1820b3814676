// Shared helpers for the test programs: corpus access, files, temporary directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Directory of the shared corpus, or "" when this checkout has none.
std::string corpusDir();
// Names of the corpus files (sorted); empty when there is no corpus.
std::vector<std::string> corpusFiles();
// Skips the current test with a visible message when there is no corpus.
#define REQUIRE_CORPUS()                                                            \
    do {                                                                            \
        if (corpusDir().empty())                                                    \
            GTEST_SKIP() << "shared corpus not found next to the repository; skipped"; \
    } while (0)

std::string sourceDir();
std::string nimboltBinary();

Bytes readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const Bytes& data);
Bytes bytesOf(const std::string& text);

// A fresh empty directory under the system temporary directory, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Deterministic pseudo-random bytes from a seed.
Bytes randomBytes(size_t n, uint32_t seed);

// Result of running a command through the shell.
struct CommandResult {
    int exitCode;
    std::string output;
};
// Runs `command` in `directory` with standard input from `input` (may be empty).
CommandResult runCommand(const std::string& command, const std::string& directory, const std::string& input = "");
