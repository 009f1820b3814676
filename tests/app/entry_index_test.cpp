// The index record: every entry states the coded length of its data streams
// before its closing record, so that l reads the header streams only, and
// readers that find the record contradicted by the archive decode instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/archive/archive_listing.h"
#include "app/archive/entry_index.h"
#include "app/files/platform_files.h"
#include "base/console_line.h"
#include "tricks/coding_context.h"
#include "tests/app/source_file.h"
#include "tests/support/test_support.h"

namespace {

FILE* memoryFile(const Bytes& bytes, size_t from) {
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()) + from, bytes.size() - from, "rb");
    if (file == nullptr)
        throw std::runtime_error("fmemopen failed");
    return file;
}

// The entry the program writes for `data` under `name` with the trick text
// `trick` (null: none); `trailer` false is -p.
Bytes entryOf(const TempDir& dir, const std::string& name, const Bytes& data, const char* trick,
              bool trailer = true) {
    FileListEntry file = sourceFileOf(dir, name, data);
    EntrySettings settings;
    settings.megabytes = 48;
    settings.trickText = trick;
    settings.trailer = trailer;
    CodingContext context;
    Bytes entry;
    encodeEntryBytes(context, file, settings, entry);
    return entry;
}

// The coded bytes of the entry's header stream (after the magic) and of its data streams.
struct EntryParts {
    EntryStart start;
    Bytes header;
    Bytes data;
};

EntryParts partsOf(const Bytes& entry) {
    EntryParts parts;
    FILE* file = memoryFile(entry, 4);
    CodingContext context;
    parts.start = readEntryStart(context, file, "a.nbt", 1);
    const size_t headerEnd = 4 + static_cast<size_t>(std::ftell(file));
    std::fclose(file);
    parts.header.assign(entry.begin() + 4, entry.begin() + static_cast<long>(headerEnd));
    parts.data.assign(entry.begin() + static_cast<long>(headerEnd), entry.end());
    return parts;
}

Bytes mixedData() {
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += "An index lets the listing step over line " + std::to_string(i) + " without decoding it.\n";
    Bytes data = bytesOf(text);
    const Bytes noise = randomBytes(3000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

// What a listing or test of the archive file `path` prints, and the data bytes it decoded.
struct Inspection {
    std::string output;
    uint64_t decoded = 0;
    ArchiveInspection found;
};

Inspection inspect(const std::string& path, InspectMode mode) {
    LineSequence lines(nullptr, 1, true);
    CodingContext context;
    Inspection result;
    const uint64_t before = decodedDataBytes();
    result.found = inspectArchive(context, path, mode, lines.line(0));
    result.decoded = decodedDataBytes() - before;
    result.output = lines.line(0)->keptText();
    return result;
}

// A hand-made entry holding `data` stored, whose trailer (K, I, E) states
// `stated` as the data streams' coded length, with a closing record that
// matches: so only the archive can contradict the index.
Bytes entryStating(const std::string& name, const Bytes& data, uint64_t stated) {
    HandMadeEntry entry;
    entry.name = name;
    entry.fileLength = static_cast<uint32_t>(data.size());
    entry.dataStreams = storedCodedStream(data);
    entry.trickBytes = {0};
    const Bytes checksum = checksumRecord(data);
    entry.trickBytes.insert(entry.trickBytes.end(), checksum.begin(), checksum.end());
    entry.trickBytes.push_back('I');
    entry.trickBytes.push_back(8);
    for (int shift = 56; shift >= 0; shift -= 8)
        entry.trickBytes.push_back(static_cast<uint8_t>(stated >> shift));
    const uint32_t trailerLength = static_cast<uint32_t>(checksum.size()) + 10 + 8;
    entry.trickBytes.insert(entry.trickBytes.end(),
                            {'E', 6, static_cast<uint8_t>(trailerLength >> 8), static_cast<uint8_t>(trailerLength)});
    const Bytes covered = headerStreamBytes(entry);
    const uint32_t crc = dataChecksum(covered.data(), covered.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        entry.trickBytes.push_back(static_cast<uint8_t>(crc >> shift));
    return buildEntry(entry);
}

}  // namespace

// Every trick's entry states its data streams' coded length, and the data
// streams are byte for byte those of the entry without trailer (-p).
TEST(IndexRecord, StatesTheDataStreamsLengthAndLeavesThemAsTheyWere) {
    TempDir dir;
    const Bytes data = mixedData();
    for (const char* trick : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(trick);
        const EntryParts with = partsOf(entryOf(dir, "m.bin", data, trick));
        const EntryParts without = partsOf(entryOf(dir, "m.bin", data, trick, false));
        ASSERT_TRUE(with.start.closed);
        ASSERT_TRUE(with.start.trailer.hasIndex);
        EXPECT_EQ(with.start.trailer.dataLength, with.data.size());
        EXPECT_EQ(with.data, without.data);
        EXPECT_FALSE(without.start.trailer.hasIndex);
    }
}

// l of 100 entries decodes no data; t decodes them all. An earlier build's
// archive (no index) is still listed by decoding.
TEST(IndexRecord, ListingReadsHeaderStreamsOnly) {
    TempDir dir;
    Bytes archive;
    uint64_t total = 0;
    for (int i = 0; i < 100; ++i) {
        const Bytes data = randomBytes(200 + 37 * i, 100 + i);
        const Bytes entry = entryOf(dir, "f" + std::to_string(i) + ".bin", data, nullptr);
        archive.insert(archive.end(), entry.begin(), entry.end());
        total += data.size();
    }
    writeFileBytes(dir.file("a.nbt"), archive);
    const Inspection listed = inspect(dir.file("a.nbt"), InspectMode::list);
    EXPECT_EQ(listed.decoded, 0u);
    EXPECT_EQ(listed.found.entries, 100u);
    EXPECT_EQ(listed.found.failed, 0u);
    EXPECT_EQ(listed.found.originalBytes, total);
    EXPECT_EQ(listed.found.packedBytes, archive.size() - 4 * 100);
    EXPECT_TRUE(contains(listed.output, " f99.bin\n")) << listed.output;
    const Inspection tested = inspect(dir.file("a.nbt"), InspectMode::test);
    EXPECT_EQ(tested.decoded, total);
    EXPECT_EQ(tested.found.failed, 0u);

    const Inspection earlier = inspect(sourceDir() + "/tests/app/fixtures/segmented-t1.nbt", InspectMode::list);
    EXPECT_EQ(earlier.decoded, 5500u);
    EXPECT_TRUE(contains(earlier.output, " OK ")) << earlier.output;
}

// An index the archive contradicts is never followed: the entry is decoded
// (so l still lists both entries right), and t and d call it damage.
TEST(IndexRecord, ContradictedIndexIsDecodedAndReportedAsDamage) {
    const Bytes data = bytesOf("the data of an entry whose index may lie about its length\n");
    const Bytes second = storedEntry("second.txt", bytesOf("after it\n"));
    const uint64_t truth = data.size() + 5;
    struct Case {
        const char* label;
        uint64_t stated;
        bool alone;  // the entry is the archive's last
    };
    const Case cases[] = {
        {"true length, last entry", truth, true},
        {"true length, another entry follows", truth, false},
        {"too short: no magic there", truth - 3, false},
        {"too long: past the archive's end", truth + 50, true},
        {"too long: inside the next entry", truth + 2, false},
        {"zero", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Bytes archive = entryStating("first.txt", data, c.stated);
        if (!c.alone)
            archive.insert(archive.end(), second.begin(), second.end());
        writeFileBytes(dir.file("a.nbt"), archive);
        const bool honest = c.stated == truth;
        const Inspection listed = inspect(dir.file("a.nbt"), InspectMode::list);
        EXPECT_EQ(listed.found.entries, c.alone ? 1u : 2u) << listed.output;
        EXPECT_EQ(listed.decoded, honest ? (c.alone ? 0u : 9u) : data.size() + (c.alone ? 0u : 9u))
            << listed.output;
        EXPECT_EQ(listed.found.failed, honest ? 0u : 1u) << listed.output;
        const CommandResult tested = runNimbolt("t a.nbt", dir.path);
        EXPECT_EQ(tested.exitCode, honest ? 0 : 255) << tested.output;
        const CommandResult restored = runNimbolt("d -y -Cout a.nbt", dir.path);
        EXPECT_EQ(restored.exitCode, honest ? 0 : 255) << restored.output;
        if (honest) {
            EXPECT_EQ(readFileBytes(dir.file("out/first.txt")), data);
        } else {
            EXPECT_TRUE(contains(restored.output, "(first.txt): damaged trailer (the index record states"))
                << restored.output;
            EXPECT_FALSE(fileExists(dir.file("out/first.txt")));
        }
    }
}
