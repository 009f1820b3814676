// Fuzz target: a whole archive through the entry reader, as `d` reads it:
// magic, header stream, trick chain, length checks and the restored file,
// written into a scratch directory that the target enters once.
#include <ftw.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/run/entry_rollback.h"
#include "app/run/run_state.h"
#include "base/fatal_error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tricks/text/word_coding.h"

namespace {

std::string g_scratch;

// Removes the scratch directory and everything the inputs restored into it.
void removeScratchDirectory() {
    if (g_scratch.empty())
        return;
    nftw(
        g_scratch.c_str(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
            return type == FTW_DP ? rmdir(path) * 0 : unlink(path) * 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// The scratch directory, made on the first input with a copy of the word
// dictionary that the program would find from where it started, and entered
// for every input (a replay may have changed the directory in between).
void enterScratchDirectory() {
    static const std::string scratch = [] {
        const std::string dictionary = findDictionaryPath();
        FILE* source = std::fopen(dictionary.c_str(), "rb");
        char pattern[] = "/tmp/nimbolt-fuzz-XXXXXX";
        const char* directory = mkdtemp(pattern);
        if (directory == nullptr || chdir(directory) != 0)
            std::abort();
        if (source != nullptr) {
            FILE* copy = std::fopen(kDictionaryName, "wb");
            char chunk[65536];
            size_t got;
            while (copy != nullptr && (got = std::fread(chunk, 1, sizeof chunk, source)) > 0)
                std::fwrite(chunk, 1, got, copy);
            if (copy != nullptr)
                std::fclose(copy);
            std::fclose(source);
        }
        g_scratch = directory;
        std::atexit(removeScratchDirectory);
        return std::string(directory);
    }();
    if (chdir(scratch.c_str()) != 0)
        std::abort();
}

}  // namespace

// Restoring installs handlers for every terminating signal (they remove its
// temporary files and end the process); the fuzzer's own are put back after
// each input as they stood before the first, and those signals wait in this
// thread while an input runs. A signal for the whole process can still reach
// one of the fuzzer's other threads meanwhile, so run_fuzz.sh runs this
// target without the fuzzer's per-input time limit (SIGALRM), under a time
// limit of its own around the whole run.
class FuzzerSignals {
public:
    FuzzerSignals() {
        sigemptyset(&held_);
        size_t count = 0;
        const int* signals = terminatingSignals(count);
        for (size_t i = 0; i < count; ++i) {
            struct sigaction action;
            sigaction(signals[i], nullptr, &action);
            saved_.push_back({signals[i], action});
            sigaddset(&held_, signals[i]);
        }
    }
    void hold() const { sigprocmask(SIG_BLOCK, &held_, nullptr); }
    void restore() const {
        for (const auto& entry : saved_)
            sigaction(entry.first, &entry.second, nullptr);
        sigprocmask(SIG_UNBLOCK, &held_, nullptr);
    }

private:
    std::vector<std::pair<int, struct sigaction>> saved_;
    sigset_t held_;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzerSignals fuzzerSignals;
    fuzzerSignals.hold();
    struct Restore {
        ~Restore() { fuzzerSignals.restore(); }
    } restoreSignals;
    prepareFuzzing();
    enterScratchDirectory();
    FILE* archive = openMemoryArchive(data, size);
    if (archive == nullptr)
        return 0;
    RunState run;
    RestoreHooks hooks;
    hooks.run = &run;
    // A name restored before is replaced without a question; the dictionary is kept.
    hooks.askOverwrite = [](const std::string& name) { return name != kDictionaryName; };
    CodingContext context = fuzzContext(12, 8, -1);
    try {
        ArchiveReader reader(archive, "fuzz.nbt", 0);
        while (reader.entryNumber() < 8 && reader.nextEntry()) {
            hooks.entryNumber = reader.entryNumber();
            decodeEntry(context, archive, "fuzz.nbt", hooks);
        }
    } catch (const FatalError& error) {
        noteFatalError(error);  // damage ends in the fatal error: the expected way out
    }
    std::fclose(archive);
    return 0;
}
