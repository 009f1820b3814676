// The program with the test step of verified -d, built for the tests only:
// with NIMBOLT_TEST_CORRUPT_ENTRY=N in the environment, the lowest bit of the
// N-th byte from the end of each entry is flipped on disk before the entry is
// read back; with NIMBOLT_TEST_SWAP_SOURCE=fifo, folder or grow, the source is
// moved aside to NAME.orig and a FIFO or a folder takes its name, or one byte
// is appended to it, in the same moment; with NIMBOLT_TEST_KILL_AT_JOURNAL=N
// the run kills itself (SIGKILL, as a power cut would stop it) when its N-th
// journal is written aside and about to replace the one before.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/cli/driver.h"
#include "app/archive/journal_seam.h"
#include "app/archive/verification_seam.h"

namespace {

long g_fromEnd = 0;
const char* g_swap = nullptr;
long g_killAtJournal = 0;
long g_journals = 0;

void corruptEntry(const std::string& archivePath, long entryStart, size_t entryLength) {
    if (g_fromEnd <= 0 || static_cast<size_t>(g_fromEnd) > entryLength)
        return;
    FILE* archive = std::fopen(archivePath.c_str(), "r+b");
    if (archive == nullptr)
        return;
    const long at = entryStart + static_cast<long>(entryLength) - g_fromEnd;
    if (std::fseek(archive, at, SEEK_SET) == 0) {
        const int byte = std::fgetc(archive);
        if (byte >= 0 && std::fseek(archive, at, SEEK_SET) == 0)
            std::fputc(byte ^ 1, archive);
    }
    std::fclose(archive);
}

void swapSource(const std::string& sourcePath) {
    if (std::strcmp(g_swap, "grow") == 0) {
        if (FILE* source = std::fopen(sourcePath.c_str(), "ab")) {
            std::fputc('+', source);
            std::fclose(source);
        }
        return;
    }
    if (std::rename(sourcePath.c_str(), (sourcePath + ".orig").c_str()) != 0)
        return;
    if (std::strcmp(g_swap, "fifo") == 0)
        mkfifo(sourcePath.c_str(), 0644);
    else
        mkdir(sourcePath.c_str(), 0755);
}

}  // namespace

// Takes the place of the program's empty step before an entry is read back.
void beforeVerifyingEntry(const std::string& archivePath, long entryStart, size_t entryLength,
                          const std::string& sourcePath) {
    corruptEntry(archivePath, entryStart, entryLength);
    if (g_swap != nullptr)
        swapSource(sourcePath);
}

// Takes the place of the program's empty step before a journal is replaced.
void beforeJournalReplaced(const std::string&, const std::string&) {
    if (g_killAtJournal > 0 && ++g_journals == g_killAtJournal)
        raise(SIGKILL);
}

int main(int argc, char** argv) {
    if (const char* value = std::getenv("NIMBOLT_TEST_CORRUPT_ENTRY"))
        g_fromEnd = std::atol(value);
    g_swap = std::getenv("NIMBOLT_TEST_SWAP_SOURCE");
    if (const char* value = std::getenv("NIMBOLT_TEST_KILL_AT_JOURNAL"))
        g_killAtJournal = std::atol(value);
    return runDriver(argc, argv);
}
