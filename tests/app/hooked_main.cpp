// The program with the test hook of verified -d: with NIMBOLT_TEST_CORRUPT_ENTRY=N
// in the environment, the lowest bit of the N-th byte from the end of each
// entry is flipped on disk before the entry is read back. Built for the tests only.
#include <cstdio>
#include <cstdlib>

#include "app/driver.h"
#include "app/entry_verification.h"

namespace {

long g_fromEnd = 0;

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

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = std::getenv("NIMBOLT_TEST_CORRUPT_ENTRY")) {
        g_fromEnd = std::atol(value);
        setVerificationHook(corruptEntry);
    }
    return runDriver(argc, argv);
}
