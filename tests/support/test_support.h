// Shared helpers for the test programs: corpus access, files, temporary directories.
#pragma once

#include <cstdint>
#include <functional>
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

// Changes the current directory for the lifetime of the object; a directory
// that cannot be entered or left again ends the test program.
struct ScopedDirectory {
    std::string previous;
    explicit ScopedDirectory(const std::string& path);
    ~ScopedDirectory();
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;
};

// The repository's data directory, which holds the word dictionary "EnWiki.fsd".
std::string dictionaryDirectory();

// 64-bit FNV-1a hash of a byte string, for pinning outputs in tests.
uint64_t hashBytes(const Bytes& data);

// Deterministic pseudo-random bytes from a seed.
Bytes randomBytes(size_t n, uint32_t seed);

// Result of running a command through the shell.
struct CommandResult {
    int exitCode;
    std::string output;
};
// Runs `command` in `directory` with standard input from `input` (may be empty).
CommandResult runCommand(const std::string& command, const std::string& directory, const std::string& input = "");
// Runs the nimbolt program with `arguments` in `directory`.
CommandResult runNimbolt(const std::string& arguments, const std::string& directory, const std::string& input = "");

// The same with standard output and standard error apart.
struct SeparateOutput {
    int exitCode;
    std::string output;  // standard output
    std::string error;   // standard error
};
SeparateOutput runNimboltApart(const std::string& arguments, const std::string& directory);

// Appends `bytes` bytes of `value`, least significant first.
void appendLittleEndian(Bytes& out, uint32_t value, int bytes);
// One coded stream in the stored form: 255, the length (32 bits, little-endian), the bytes.
Bytes storedCodedStream(const Bytes& contents);

// An archive entry made by hand: magic, a stored header stream (entry header,
// name, trick bytes) and the given coded data streams.
struct HandMadeEntry {
    std::string name;
    Bytes trickBytes = {0};
    Bytes dataStreams;             // coded streams after the header stream
    uint32_t fileLength = 0;
    uint16_t nameWord = 0;         // 0: the name's length with the marker
    uint16_t modelWord = 0x143F;   // 3072 MB, order 12
};
Bytes buildEntry(const HandMadeEntry& entry);
// The header stream's bytes of `entry` before it is coded: header, name, trick bytes.
Bytes headerStreamBytes(const HandMadeEntry& entry);

// The 'K' record of `data`, which every trailer of the program holds.
Bytes checksumRecord(const Bytes& data);
// The 'P' record of `folder` and one 'D' record per component of it (mode 0755, time 0).
Bytes folderRecords(const std::string& folder);

// Runs `body` the way the program's driver does: a fatal error prints
// "\nError: <message>!" on standard error and exits with 255. For tests that
// look at the end of a process (death tests, forked children).
void runLikeProgram(const std::function<void()>& body);

// `text` in single quotes, for a shell command line.
std::string shellQuoted(const std::string& text);
// The bytes of `a` followed by those of `b`.
Bytes joinedBytes(const Bytes& a, const Bytes& b);

// True when `part` occurs in `text`.
bool contains(const std::string& text, const std::string& part);

// A hand-made entry named `name` with trick 0 and `data` as a stored stream.
Bytes storedEntry(const std::string& name, const Bytes& data);

// What a run on a pseudo-terminal printed and how it ended.
struct TerminalRun {
    std::string output;
    int exitCode = -1;
    bool answered = false;  // the overwrite question appeared and `keys` were typed
};
// Runs nimbolt with `arguments` in `directory` on a pseudo-terminal and types
// `keys` once the overwrite question "<Q>uit?" has appeared.
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& keys);
