// Restores that never leave the target or their folder: a folder swapped for a
// symbolic link by a racing local user, and a restore interrupted while it writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

constexpr int kEntries = 1000;
constexpr int kRounds = 20;

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Swaps `folder` and `link` (a symbolic link beside it) back and forth, each
// swap atomic, until told to stop: the link stands at the folder's name for a
// moment, then the folder again for `realMicroseconds`.
class FolderSwapper {
public:
    FolderSwapper(const std::string& folder, const std::string& link, long realMicroseconds)
        : thread_([this, folder, link, realMicroseconds] {
              const struct timespec pause = {0, realMicroseconds * 1000};
              while (!stop_.load()) {
                  if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
                      swaps_.fetch_add(1);
                      renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
                  }
                  nanosleep(&pause, nullptr);
              }
          }) {}
    ~FolderSwapper() { stopped(); }
    long stopped() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return swaps_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

std::string listing(const std::string& command, const std::string& directory) {
    return runCommand(command, directory).output;
}

// The names in `folder`, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* item = readdir(directory))
            if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
                names.push_back(item->d_name);
        closedir(directory);
    }
    return names;
}

}  // namespace

// 1,000 small entries in the stored folder box/sub restore below -Cout while
// out/box is swapped for a link to `outside` (which has a sub folder of its
// own, the place a restore through the link would write to), with a
// different pace each round. A check that meets the link ends the run with an
// error; whatever gets through goes into the folder that was checked. Never is
// a file, a temporary, a time or a mode changed outside the target.
TEST(RestoreRace, FolderSwappedForALinkNeverLeadsOutside) {
    TempDir dir;
    makeFolder(dir.file("src"));
    makeFolder(dir.file("src/box"));
    makeFolder(dir.file("src/box/sub"));
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "src/box/sub/f%04d", i);
        writeFileBytes(dir.file(name), bytesOf("entry " + std::to_string(i) + "\n"));
    }
    const CommandResult encoded = runNimbolt("e -m48 -r -f../box.nbt box", dir.file("src"));
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;

    const std::string outside = dir.file("outside");
    makeFolder(outside);
    makeFolder(outside + "/sub");
    ASSERT_EQ(system(("touch -d '2001-01-01 00:00:00 UTC' '" + outside + "/sub'").c_str()), 0);
    const std::string outsideBefore = listing("(find . -printf '%p %y %m %T@\\n' | LC_ALL=C sort)", outside);

    long swaps = 0;
    int completeRuns = 0;
    long restoredFiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(runCommand("rm -rf out", dir.path).exitCode, 0);
        makeFolder(dir.file("out"));
        makeFolder(dir.file("out/box"));
        ASSERT_EQ(symlink(outside.c_str(), dir.file("out/boxlink").c_str()), 0);
        // From a swap every 20 microseconds to one every 2 milliseconds: the
        // run meets the link at a check often, or seldom and then mostly between checks.
        FolderSwapper swapper(dir.file("out/box"), dir.file("out/boxlink"), 20L << (round % 8));
        const CommandResult restored = runNimbolt("d -y -Cout box.nbt", dir.path);
        swaps += swapper.stopped();

        EXPECT_EQ(listing("(find . -printf '%p %y %m %T@\\n' | LC_ALL=C sort)", outside), outsideBefore)
            << "round " << round << ": written outside the target\n" << restored.output;
        EXPECT_EQ(listing("find . -name '.nimbolt-restore-*'", dir.path), "") << "round " << round;
        restoredFiles += std::stol(listing("(find out -type f | wc -l)", dir.path));
        if (restored.exitCode == 0) {
            ++completeRuns;
            EXPECT_EQ(listing("(find out -type f | wc -l)", dir.path), std::to_string(kEntries) + "\n")
                << "round " << round;
        } else {
            EXPECT_EQ(restored.exitCode, 255) << restored.output;
            EXPECT_TRUE(restored.output.find("folder out/box is a symbolic link!") != std::string::npos ||
                        restored.output.find("folder out/box was swapped while it was opened!") != std::string::npos)
                << restored.output;
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(swaps, 0) << "the folder was never swapped";
    std::printf("%ld swaps; %d of %d runs complete, %ld files restored in all\n", swaps, completeRuns, kRounds,
                restoredFiles);
}

// Ctrl-C while a restored file is being written into its folder removes the
// temporary through the folder's descriptor: nothing is left in the target.
TEST(RestoreRace, InterruptWhileWritingLeavesNoTemporary) {
    TempDir dir;
    makeFolder(dir.file("src"));
    makeFolder(dir.file("src/box"));
    writeFileBytes(dir.file("src/box/zeros"), Bytes(128 << 20, 0));
    ASSERT_EQ(runNimbolt("e -j1 -m480 -o2 -r -f../z.nbt box", dir.file("src")).exitCode, 0);
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        ASSERT_EQ(runCommand("rm -rf out", dir.path).exitCode, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.path.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
                _exit(100);
            execl(nimboltBinary().c_str(), "nimbolt", "d", "-j1", "-Cout", "z.nbt", static_cast<char*>(nullptr));
            _exit(101);
        }
        // The 128 MB take a while to write: the temporary is seen, then the run is interrupted.
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            bool writing = false;
            for (const std::string& name : namesIn(dir.file("out/box")))
                writing = writing || name.rfind(".nimbolt-restore-", 0) == 0;
            if (writing) {
                kill(child, SIGINT);
                waitpid(child, &status, 0);
                interrupted = WIFSIGNALED(status);
                break;
            }
        }
    }
    if (!interrupted)
        GTEST_SKIP() << "every restore finished before its temporary was seen";
    EXPECT_EQ(namesIn(dir.file("out/box")), std::vector<std::string>{});
}
