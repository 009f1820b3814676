// Restoring an archive entry by entry: each entry is decided from its header
// stream (chosen or not, asked about or not) before its data are decoded, the
// entries that are not written are stepped over by their index record, and
// the entries are decoded on the workers with the files and the console lines
// those of a serial run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/archive/entry_restore.h"
#include "app/files/platform_files.h"
#include "app/files/restore_target.h"
#include "app/run/run_state.h"
#include "tricks/coding_context.h"
#include "tests/app/source_file.h"
#include "tests/support/test_support.h"

namespace {

Bytes entryOf(const TempDir& dir, const std::string& name, const Bytes& data) {
    FileListEntry file = sourceFileOf(dir, name, data);
    EntrySettings settings;
    settings.megabytes = 48;
    CodingContext context;
    Bytes entry;
    encodeEntryBytes(context, file, settings, entry);
    return entry;
}

// An archive of `count` entries "f0.bin" ... of different lengths; returns their data.
std::vector<Bytes> writeArchive(const TempDir& dir, const std::string& archive, int count) {
    std::vector<Bytes> data;
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        data.push_back(randomBytes(1000 + 211 * static_cast<size_t>(i), 500 + i));
        const Bytes entry = entryOf(dir, "f" + std::to_string(i) + ".bin", data.back());
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    writeFileBytes(dir.file(archive), bytes);
    return data;
}

// Restores `archive` below `dir`/out as d does, with the names `chosen`
// (none: every entry); `ask` answers the overwrite questions. Returns the
// data bytes decoded.
uint64_t restore(const TempDir& dir, const std::string& archive, const std::vector<std::string>& chosen,
                 const std::function<bool(const std::string&)>& ask = nullptr) {
    RunState run(OverwriteAnswer::Ask);
    RestoreTarget target(dir.file("out"), chosen);
    RestoreHooks hooks;
    hooks.run = &run;
    hooks.place = [&](const std::string& name, bool hasFolder, const std::string& folder,
                      const std::vector<FolderStamp>& stamps) {
        return target.place(archive, name, hasFolder, folder, stamps);
    };
    hooks.askOverwrite = ask;
    ArchiveReader reader(dir.file(archive), ArchiveReader::Lock::shared);
    CodingContext context;
    const uint64_t before = decodedDataBytes();
    restoreArchive(context, reader, hooks);
    target.finish();
    return decodedDataBytes() - before;
}

// The console output without the summary's time, which differs between runs.
std::string withoutTime(const std::string& output) {
    return std::regex_replace(output, std::regex(" in [0-9.]+ s\n"), " in ? s\n");
}

}  // namespace

// d A -- NAME of the last entry decodes that entry's data only.
TEST(ArchiveRestore, AChosenEntryIsTheOnlyOneDecoded) {
    TempDir dir;
    const std::vector<Bytes> data = writeArchive(dir, "a.nbt", 12);
    EXPECT_EQ(restore(dir, "a.nbt", {"f11.bin"}), data[11].size());
    EXPECT_EQ(readFileBytes(dir.file("out/f11.bin")), data[11]);
    EXPECT_FALSE(fileExists(dir.file("out/f10.bin")));
    EXPECT_EQ(restore(dir, "a.nbt", {"f3.bin", "f7.bin"}), data[3].size() + data[7].size());
}

// The overwrite question comes before the entry is decoded, after every
// entry before it is written; a declined entry is never decoded.
TEST(ArchiveRestore, TheQuestionComesBeforeTheEntryIsDecoded) {
    TempDir dir;
    const std::vector<Bytes> data = writeArchive(dir, "a.nbt", 3);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    writeFileBytes(dir.file("out/f1.bin"), bytesOf("old"));
    const uint64_t start = decodedDataBytes();
    std::vector<uint64_t> decodedAtQuestion;
    bool firstWritten = false;
    const uint64_t decoded = restore(dir, "a.nbt", {}, [&](const std::string& path) {
        decodedAtQuestion.push_back(decodedDataBytes() - start);
        firstWritten = fileExists(dir.file("out/f0.bin"));
        EXPECT_EQ(path, dir.file("out/f1.bin"));
        return false;
    });
    ASSERT_EQ(decodedAtQuestion.size(), 1u);
    EXPECT_EQ(decodedAtQuestion[0], data[0].size());
    EXPECT_TRUE(firstWritten);
    EXPECT_EQ(decoded, data[0].size() + data[2].size());
    EXPECT_EQ(readFileBytes(dir.file("out/f1.bin")), bytesOf("old"));
    EXPECT_EQ(readFileBytes(dir.file("out/f2.bin")), data[2]);
}

// The entries of one archive restore on every worker with the files and the
// console lines of one worker: ordinary entries, the pieces of a whole, an
// entry without the index record, and an archive whose entry 5 is damaged
// (the entries before it are restored, none after it).
TEST(ArchiveRestore, WorkersRestoreAsOneWorkerDoes) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bin";
        Bytes data = randomBytes(3000 + 4000 * static_cast<size_t>(i % 3), 70 + i);
        for (size_t k = 0; k < data.size(); k += 3)
            data[k] = 'a';
        writeFileBytes(dir.file(name), data);
        names += " " + name;
    }
    writeFileBytes(dir.file("big.bin"), randomBytes(2200000, 8));
    writeFileBytes(dir.file("plain.txt"), bytesOf("an entry without trailer\n"));
    ASSERT_EQ(runNimbolt("e -m48 -o4 -fa.nbt" + names, dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("e -m48 -o2 -s1 -fa.nbt big.bin", dir.path).exitCode, 0);
    ASSERT_EQ(runNimbolt("e -m48 -p -fa.nbt plain.txt", dir.path).exitCode, 0);
    const Bytes archive = readFileBytes(dir.file("a.nbt"));
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= archive.size(); ++i)
        if (archive[i] == 0xA4 && archive[i + 1] == 0x93 && archive[i + 2] == 0x8B && archive[i + 3] == 0xEF)
            starts.push_back(i);
    ASSERT_GE(starts.size(), 14u);
    Bytes damaged = archive;
    damaged[(starts[4] + starts[5]) / 2 + 20] ^= 0x40;
    writeFileBytes(dir.file("bad.nbt"), damaged);

    const struct {
        const char* command;  // the worker switch follows it
        const char* archive;
        bool restores;
        bool damaged;
    } cases[] = {
        {"d -y -Cout", "a.nbt", true, false},
        {"t", "a.nbt", false, false},
        {"d -y -Cout", "bad.nbt", true, true},
        {"t", "bad.nbt", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.archive);
        std::string outputs[2];
        for (int run = 0; run < 2; ++run) {
            TempDir out;
            const CommandResult result = runNimbolt(std::string(c.command) + (run == 0 ? " -j1 " : " -j8 ") +
                                                        shellQuoted(dir.file(c.archive)),
                                                    out.path);
            outputs[run] = withoutTime(result.output) + "exit " + std::to_string(result.exitCode);
            EXPECT_EQ(result.exitCode, c.damaged ? 255 : 0) << result.output;
            if (!c.restores)
                continue;
            for (int i = 0; i < 10; ++i) {
                const std::string name = "p" + std::to_string(i) + ".bin";
                if (!c.damaged || i < 4)
                    EXPECT_EQ(readFileBytes(out.file("out/" + name)), readFileBytes(dir.file(name))) << name;
                else
                    EXPECT_FALSE(fileExists(out.file("out/" + name))) << name;
            }
            if (!c.damaged) {
                EXPECT_EQ(readFileBytes(out.file("out/big.bin")), readFileBytes(dir.file("big.bin")));
                EXPECT_EQ(readFileBytes(out.file("out/plain.txt")), readFileBytes(dir.file("plain.txt")));
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}
