// Shared helpers for the test programs.
#include "tests/support/test_support.h"

#include <dirent.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zlib.h>

#include "base/fatal_error.h"

// Gives the test programs their common ground: corpus paths, whole-file reads and writes,
// temporary and working directories, seeded data, runs of the nimbolt binary and archives put
// together byte by byte. Runs go through a shell in runCommand, except runOnTerminal, which forks
// onto a pseudo-terminal. Hand-made entries are built in layers: headerStreamBytes fills the
// header, storedCodedStream frames it, and buildEntry puts it ahead of the data streams.
std::string sourceDir() { return NIMBOLT_SOURCE_DIR; }
std::string nimboltBinary() { return NIMBOLT_BINARY; }

std::string corpusDir() {
    const std::string dir = sourceDir() + "/../shared/corpus";
    struct stat info;
    if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return dir;
    // An empty path means that there is no corpus; corpusFiles then returns an empty list instead
    // of failing.
    return "";
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    const std::string dir = corpusDir();
    if (dir.empty())
        return names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr)
        return names;
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "README.md" || name == "SHA256SUMS")
            continue;
        names.push_back(name);
    }
    closedir(handle);
    // readdir promises no order; sorting gives each run the same sequence of files.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nimbolt-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = name.data();
}

TempDir::~TempDir() {
    // Write permission comes back first, since rm cannot empty a directory that a test left
    // read-only.
    const std::string command = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        // Leftover temporary files are harmless.
    }
}

// The working directory belongs to the whole process, so nested scopes must end in reverse order,
// each returning to the directory it found.
ScopedDirectory::ScopedDirectory(const std::string& path) {
    char buffer[4096];
    previous = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    if (chdir(path.c_str()) != 0)
        std::abort();
}

ScopedDirectory::~ScopedDirectory() {
    if (chdir(previous.c_str()) != 0)
        std::abort();
}

std::string dictionaryDirectory() { return sourceDir() + "/data"; }

// 64-bit FNV-1a: the byte is mixed in before the multiplication, and empty data give the starting
// value.
uint64_t hashBytes(const Bytes& data) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : data) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    Bytes data(n);
    // The added 1 makes seed 0 start from state 1; the xorshift steps below could never leave
    // state 0.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

CommandResult runCommand(const std::string& command, const std::string& directory, const std::string& input) {
    // Must live until pclose returns, because the command reads its standard input from this
    // directory.
    TempDir scratch;
    const std::string inputPath = scratch.file("stdin");
    writeFileBytes(inputPath, bytesOf(input));
    const std::string full = "cd '" + directory + "' && " + command + " < '" + inputPath + "' 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("popen failed");
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    const int status = pclose(pipe);
    // A shell that did not exit normally is reported as -1, which no real exit code can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

CommandResult runNimbolt(const std::string& arguments, const std::string& directory, const std::string& input) {
    return runCommand("'" + nimboltBinary() + "' " + arguments, directory, input);
}

SeparateOutput runNimboltApart(const std::string& arguments, const std::string& directory) {
    TempDir scratch;
    const std::string errorPath = scratch.file("stderr");
    // The parentheses keep the inner 2> in force. Without them runCommand's trailing 2>&1 would
    // come later on the same command and send the errors back into the common output.
    const CommandResult run =
        runCommand("('" + nimboltBinary() + "' " + arguments + " 2>'" + errorPath + "')", directory);
    const Bytes error = readFileBytes(errorPath);
    return {run.exitCode, run.output, std::string(error.begin(), error.end())};
}

// Low byte first: 0x9005 in 2 bytes gives 05 90. At most 4 bytes may be asked for, as a shift by
// 32 is undefined for a 32-bit value.
void appendLittleEndian(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Frames the contents as they are: the byte 0xFF, a 4-byte length, then the data. Three bytes of
// contents give FF 03 00 00 00 and those three bytes.
Bytes storedCodedStream(const Bytes& contents) {
    Bytes out = {0xFF};
    appendLittleEndian(out, static_cast<uint32_t>(contents.size()), 4);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes buildEntry(const HandMadeEntry& entry) {
    Bytes out = {0xA4, 0x93, 0x8B, 0xEF};
    const Bytes headerStream = storedCodedStream(headerStreamBytes(entry));
    out.insert(out.end(), headerStream.begin(), headerStream.end());
    // These must already be framed or coded, as storedEntry does with storedCodedStream; only the
    // header is framed here.
    out.insert(out.end(), entry.dataStreams.begin(), entry.dataStreams.end());
    return out;
}

Bytes headerStreamBytes(const HandMadeEntry& entry) {
    Bytes header;
    appendLittleEndian(header, entry.fileLength, 4);
    appendLittleEndian(header, 0x20, 4);  // archive attribute
    appendLittleEndian(header, entry.modelWord, 2);
    // A nameWord of 0 asks for one made from the name: 5 characters give 0x9005. Any other value
    // is written unchanged, so a test can let it disagree with the name.
    appendLittleEndian(header, entry.nameWord != 0 ? entry.nameWord : 0x9000u | static_cast<uint32_t>(entry.name.size()), 2);
    appendLittleEndian(header, 0, 2);                          // 00:00:00
    // Years count from 1980 in the top bits, then month and day: 20480 + 160 + 6 = 20646, or
    // 0x50A6, stored as A6 50.
    appendLittleEndian(header, (40 << 9) | (5 << 5) | 6, 2);   // 2020-05-06
    header.insert(header.end(), entry.name.begin(), entry.name.end());
    header.insert(header.end(), entry.trickBytes.begin(), entry.trickBytes.end());
    return header;
}

// The CRC goes high byte first, unlike the header's fields, after a tag and the payload length 4.
// Empty data have CRC 0 and give K, 4 and four zero bytes.
Bytes checksumRecord(const Bytes& data) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    return {'K', 4, static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc)};
}

Bytes folderRecords(const std::string& folder) {
    Bytes out = {'P', static_cast<uint8_t>(folder.size())};
    out.insert(out.end(), folder.begin(), folder.end());
    // Components are slashes plus one: "a/b" gives a P record of 5 bytes and two D records of 12
    // bytes, 29 in all. An empty folder gets no D record.
    const size_t components = folder.empty() ? 0 : 1 + static_cast<size_t>(std::count(folder.begin(), folder.end(), '/'));
    for (size_t i = 0; i < components; ++i)
        out.insert(out.end(), {'D', 10, 0x01, 0xED, 0, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

// Only FatalError becomes the error message and exit code 255; other exceptions pass through to
// the caller. Standard output is flushed first so that its text comes before the message when both
// go to the same place.
void runLikeProgram(const std::function<void()>& body) {
    try {
        body();
    } catch (const FatalError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nError: %s!\n", error.what());
        std::fflush(stderr);
        std::exit(255);
    }
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

Bytes joinedBytes(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes storedEntry(const std::string& name, const Bytes& data) {
    HandMadeEntry entry;
    entry.name = name;
    entry.dataStreams = storedCodedStream(data);
    entry.fileLength = static_cast<uint32_t>(data.size());
    return buildEntry(entry);
}

TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& keys) {
    std::vector<std::string> argv = {"nimbolt"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of argv, which must therefore not change or grow before
    // execv.
    for (std::string& argument : argv)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    const std::string binary = nimboltBinary();
    TerminalRun run;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        return run;
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(100);
        execv(binary.c_str(), pointers.data());
        _exit(101);
    }
    char chunk[512];
    for (;;) {
        const ssize_t got = read(master, chunk, sizeof chunk);
        // On Linux, reading the master once the child has closed the terminal fails with EIO
        // instead of returning 0, so both count as the end.
        if (got <= 0)
            break;
        run.output.append(chunk, static_cast<size_t>(got));
        // The whole output is searched because the prompt may be split between two reads. Once the
        // keys are written in full, answered stops them from being sent again.
        if (!run.answered && contains(run.output, "<Q>uit?")) {
            run.answered = write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
        }
    }
    int status = 0;
    // Waiting comes after the reading loop: a child blocked on a full terminal buffer would never
    // exit.
    waitpid(child, &status, 0);
    close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
