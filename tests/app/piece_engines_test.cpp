// Pieces are coded with the engines of the run's shelf, as every other coding job is, and the entries stay the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/archive/piece_coding.h"
#include "app/coding/engine_shelf.h"
#include "base/worker_pool.h"
#include "engine/engine.h"
#include "tests/support/test_support.h"

namespace {

struct PieceRun {
    std::vector<Bytes> entries;
    bool shelfEngineCoded = false;  // the engine on top of the shelf afterwards holds an arena
    bool shelfHeldMore = false;     // a second engine was on the shelf
};

// Cuts `path` into pieces of `pieceBytes` with `workers` threads (0: no pool) and the shelf of the run.
PieceRun codePieces(const std::string& path, uint64_t pieceBytes, unsigned workers) {
    PieceRun run;
    EngineShelf engines;  // before the pool: its workers are done with their engines when it goes
    std::unique_ptr<WorkerPool> pool(workers == 0 ? nullptr : new WorkerPool(workers));
    FileListEntry file;
    file.path = path;
    file.name = "pieces.bin";
    EntrySettings settings;
    settings.megabytes = 16;
    settings.modelOrder = 6;
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0);
    encodePieces(file, descriptor, EntryTrailer(), pieceBytes, settings, pool.get(), engines, 3,
                 [&](const std::vector<uint8_t>& entry) { run.entries.push_back(entry); });
    ::close(descriptor);
    pool.reset();
    const std::unique_ptr<Engine> top = engines.take();
    run.shelfEngineCoded = top->arenaBytes() > 0;
    const std::unique_ptr<Engine> next = engines.take();
    run.shelfHeldMore = next->arenaBytes() > 0;
    return run;
}

}  // namespace

TEST(PieceEngines, PiecesCodeWithTheEnginesOfTheRunsShelf) {
    TempDir dir;
    const std::string path = dir.file("pieces.bin");
    writeFileBytes(path, randomBytes(10000, 31));
    const PieceRun serial = codePieces(path, 4096, 0);
    ASSERT_EQ(serial.entries.size(), 3u);
    EXPECT_TRUE(serial.shelfEngineCoded) << "the pieces took no engine from the run's shelf";
    EXPECT_FALSE(serial.shelfHeldMore) << "pieces coded one after another take one engine";

    const PieceRun parallel = codePieces(path, 4096, 3);
    EXPECT_TRUE(parallel.shelfEngineCoded) << "the pieces took no engine from the run's shelf";
    EXPECT_TRUE(parallel.entries == serial.entries);
}
