// Single-bit flips spread over small archives of every trick (and an entry
// whose data stream is stored): how many restores give wrong data while
// reporting success, without the trailer (-p) and with it; and with it, every
// bit of the header stream (name, trick bytes, trailer) flipped in turn. Each
// flipped archive is restored in memory the way the program restores it:
// entries in turn from the magic on, each checked by the entry reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/files/platform_files.h"
#include "base/fatal_error.h"
#include "engine/stream_coder.h"
#include "tests/exe/generated_code.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"
#include "tricks/text/text_trick.h"

namespace {

struct Sample {
    const char* label;
    const char* trick;
    Bytes data;
};

Bytes englishText(size_t length) {
    static const char* const words[] = {"the", "archive", "holds", "every", "file", "of",  "a",    "run",
                                        "and", "its",     "name",  "Time",  "is",   "kept", "with", "care"};
    std::string text;
    uint32_t state = 99;
    while (text.size() < length) {
        state = state * 1103515245 + 12345;
        text += words[(state >> 16) % 16];
        text += (state >> 8) % 11 == 0 ? ".\n" : " ";
    }
    return bytesOf(text.substr(0, length));
}

Bytes sineSamples(size_t count) {
    Bytes data;
    for (size_t i = 0; i < count; ++i) {
        const int value = static_cast<int>(std::lround(9000.0 * std::sin(0.05 * static_cast<double>(i))));
        data.push_back(static_cast<uint8_t>(value & 0xFF));
        data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    return data;
}

Bytes nulRecords(size_t count) {
    Bytes data;
    for (size_t i = 0; i < count; ++i) {
        const std::string record = "record-" + std::to_string(i * 37 % 1000) + "-value";
        data.insert(data.end(), record.begin(), record.end());
        data.push_back(0);
    }
    return data;
}

std::vector<Sample> samples() {
    Bytes mixed = englishText(1500);
    const Bytes noise = randomBytes(500, 4);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    return {
        {"trick 0", "0", mixed},
        {"trick 2", "2", englishText(3000)},
        {"trick 4", "4", sineSamples(1500)},
        {"trick 5", "5", nulRecords(150)},
        {"trick 1", "1", [] {
             // Text and samples joined: the segmentation cuts them apart.
             Bytes joined = englishText(2500);
             const Bytes samples = sineSamples(1500);
             joined.insert(joined.end(), samples.begin(), samples.end());
             return joined;
         }()},
        {"trick 3", "3", generate16BitCode(3000, 5)},
        {"stored", "0", randomBytes(2000, 77)},
    };
}

// The modification times the samples are given (seconds, nanoseconds).
const struct timespec kStamps[] = {{1600000000, 500}, {1600000411, 0}, {1234567890, 123456789}, {1700000000, 0},
                                   {1500000001, 250000000}, {1400000000, 0}};

// One archive of the sample, made in `dir`, as the program would make it.
Bytes archiveOf(const Sample& sample, const TempDir& dir, bool trailer, const struct timespec& time) {
    const std::string path = dir.file("sample.bin");
    writeFileBytes(path, sample.data);
    // A fixed mode and time, so that the trailer, and with it every archive, is the same on every run.
    const struct timespec times[2] = {time, time};
    if (chmod(path.c_str(), 0644) != 0 || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot stamp " + path);
    FileListEntry file;
    file.path = path;
    file.name = "sample.bin";
    file.attributes = kAttributeArchive;
    file.lastWriteTime = time.tv_sec;
    file.size = sample.data.size();
    EntrySettings settings;
    settings.megabytes = 48;
    settings.trickText = sample.trick;
    settings.trailer = trailer;
    CodingContext context;
    context.engine = &testEngine();
    Bytes entry;
    encodeEntryBytes(context, file, settings, entry);
    return entry;
}

// What one restore gives: the stored name, the data and the stamps the trailer carries.
struct Restored {
    std::string name;
    Bytes data;
    bool hasMode = false;
    uint16_t mode = 0;
    bool hasTime = false;
    int64_t nanoseconds = 0;
    uint32_t attributes = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;

    bool operator==(const Restored& other) const {
        return name == other.name && data == other.data && hasMode == other.hasMode && mode == other.mode &&
               hasTime == other.hasTime && nanoseconds == other.nanoseconds && attributes == other.attributes &&
               dosTime == other.dosTime && dosDate == other.dosDate;
    }
};

Restored restoredOf(const DecodedEntry& entry) {
    Restored restored;
    restored.name = entry.name;
    restored.data.assign(entry.data->begin(), entry.data->begin() + entry.data->capacity);
    restored.hasMode = entry.trailer.hasMode;
    restored.mode = entry.trailer.mode;
    restored.hasTime = entry.trailer.hasTime;
    restored.nanoseconds = entry.trailer.timeNanoseconds;
    restored.attributes = entry.header.attributes;
    restored.dosTime = entry.header.dosTime;
    restored.dosDate = entry.header.dosDate;
    return restored;
}

// Restores `archive` in memory the way d does: entries in turn from the
// magic on, each checked by the entry reader. False when that fails.
bool restoreInMemory(const Bytes& archive, std::vector<Restored>& entries) {
    FILE* file = fmemopen(const_cast<uint8_t*>(archive.data()), archive.size(), "rb");
    if (file == nullptr)
        throw std::runtime_error("fmemopen failed");
    bool restored = true;
    try {
        for (uint32_t number = 1;; ++number) {
            uint8_t magic[4];
            const size_t got = std::fread(magic, 1, 4, file);
            if (got == 0)
                break;
            const uint32_t value = static_cast<uint32_t>(magic[0]) | (static_cast<uint32_t>(magic[1]) << 8) |
                                   (static_cast<uint32_t>(magic[2]) << 16) | (static_cast<uint32_t>(magic[3]) << 24);
            if (got < 4 || value != kEntryMagic)
                fatalError<ErrorText::damagedEntryDetail>("flipped.nbt", "no entry magic");
            CodingContext context;
            context.engine = &testEngine();
            entries.push_back(restoredOf(readEntry(context, file, "flipped.nbt", number)));
        }
    } catch (const FatalError&) {
        restored = false;  // reported: the restore fails
    } catch (const std::bad_alloc&) {
        restored = false;  // reported as "out of memory"
    }
    std::fclose(file);
    return restored;
}

// How restoring a damaged archive ended: with an error, or with success and
// the right entry, or with success and another name or other data (or another
// number of entries), or with success and the right data under other stamps.
enum class Outcome { failed, intact, wrongData, wrongStamps };

Outcome restoreOutcome(const Bytes& archive, const Restored& intact) {
    std::vector<Restored> entries;
    if (!restoreInMemory(archive, entries))
        return Outcome::failed;
    if (entries.size() != 1 || entries[0].name != intact.name || entries[0].data != intact.data)
        return Outcome::wrongData;
    return entries[0] == intact ? Outcome::intact : Outcome::wrongStamps;
}

bool restoresWrongSilently(const Bytes& archive, const Restored& intact) {
    return restoreOutcome(archive, intact) == Outcome::wrongData;
}

// The length of the entry's coded header stream, the first after the magic.
size_t codedHeaderLength(const Bytes& archive) {
    FILE* file = fmemopen(const_cast<uint8_t*>(archive.data()) + 4, archive.size() - 4, "rb");
    StreamBuffer header(1024, 2, nullptr);
    CodingContext context;
    context.engine = &testEngine();
    context.megabytes = 8;
    decodeStream(context, &header, file);
    const long end = std::ftell(file);
    std::fclose(file);
    return static_cast<size_t>(end);
}

}  // namespace

TEST(BitFlipSweep, TheChecksumCatchesWhatDecodingLetsThrough) {
    initEngineTables();
    initTextTables();
    // The text sample is word coded against the repository's dictionary.
    TempDir dir;
    writeFileBytes(dir.file("EnWiki.fsd"), readFileBytes(dictionaryDirectory() + "/EnWiki.fsd"));
    ScopedDirectory inside(dir.path);

    const std::vector<Sample> all = samples();
    size_t silentBefore = 0;
    size_t silentAfter = 0;
    size_t headerFlips = 0;
    size_t silentInHeader = 0;
    size_t stampsInHeader = 0;
    for (size_t index = 0; index < all.size(); ++index) {
        const Sample& sample = all[index];
        // 1,000 flips in all, shared out over the samples.
        const size_t flipsPerArchive = 1000 / all.size() + (index < 1000 % all.size() ? 1 : 0);
        for (const bool trailer : {false, true}) {
            const Bytes archive = archiveOf(sample, dir, trailer, kStamps[0]);
            std::vector<Restored> intact;
            ASSERT_TRUE(restoreInMemory(archive, intact)) << sample.label << ": the archive itself";
            ASSERT_EQ(intact.size(), 1u);
            ASSERT_EQ(intact[0].data, sample.data) << sample.label;
            {
                // The sample went through its trick (and the text through word coding).
                FILE* file = fmemopen(const_cast<uint8_t*>(archive.data()) + 4, archive.size() - 4, "rb");
                CodingContext context;
                context.engine = &testEngine();
                const DecodedEntry entry = readEntry(context, file, "sample.nbt", 1);
                std::fclose(file);
                ASSERT_FALSE(entry.trickBytes.empty());
                EXPECT_EQ(entry.trickBytes[0], sample.trick[0] - '0') << sample.label;
                if (trailer) {
                    EXPECT_EQ(entry.trailer.hasDictionary, sample.trick[0] == '2') << sample.label;
                }
            }
            size_t silent = 0;
            for (size_t k = 0; k < flipsPerArchive; ++k) {
                // Positions spread evenly over the archive, the bit rotating with them.
                Bytes flipped = archive;
                const size_t at = k * archive.size() / flipsPerArchive;
                flipped[at] ^= static_cast<uint8_t>(1u << (k * 3 % 8));
                if (restoresWrongSilently(flipped, intact[0]))
                    ++silent;
            }
            std::printf("%-8s %-14s %5zu bytes: %3zu of %zu flips restored wrong data without an error\n",
                        sample.label, trailer ? "with trailer" : "without (-p)", archive.size(), silent,
                        flipsPerArchive);
            (trailer ? silentAfter : silentBefore) += silent;
            if (!trailer)
                continue;
            // The header stream holds the name, the trick bytes and the
            // trailer: every one of its bits, flipped in turn, in entries of
            // the sample at several times (each codes the stream differently).
            size_t silentHere = 0;
            size_t stampsHere = 0;
            size_t flipsHere = 0;
            for (const struct timespec& stamp : kStamps) {
                const Bytes stamped = archiveOf(sample, dir, true, stamp);
                std::vector<Restored> original;
                ASSERT_TRUE(restoreInMemory(stamped, original)) << sample.label;
                const size_t headerEnd = 4 + codedHeaderLength(stamped);
                for (size_t bit = 4 * 8; bit < headerEnd * 8; ++bit) {
                    Bytes flipped = stamped;
                    flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                    ++flipsHere;
                    const Outcome outcome = restoreOutcome(flipped, original[0]);
                    silentHere += outcome == Outcome::wrongData ? 1 : 0;
                    stampsHere += outcome == Outcome::wrongStamps ? 1 : 0;
                }
            }
            std::printf("%-8s %-14s every bit of its header streams: %zu of %zu flips restored wrong data, "
                        "%zu wrong stamps without an error\n",
                        sample.label, "with trailer", silentHere, flipsHere, stampsHere);
            silentInHeader += silentHere;
            stampsInHeader += stampsHere;
            headerFlips += flipsHere;
        }
    }
    std::printf("wrong data with success: %zu of 1000 flips without the trailer, %zu of 1000 with it; "
                "%zu of %zu flips in header streams with the trailer (and %zu with wrong stamps)\n",
                silentBefore, silentAfter, silentInHeader, headerFlips, stampsInHeader);
    RecordProperty("silentWithoutTrailer", static_cast<int>(silentBefore));
    RecordProperty("silentWithTrailer", static_cast<int>(silentAfter));
    RecordProperty("silentInHeaderWithTrailer", static_cast<int>(silentInHeader));
    RecordProperty("wrongStampsInHeaderWithTrailer", static_cast<int>(stampsInHeader));
    EXPECT_GT(silentBefore, 0u) << "the stored entry alone lets flips through without a checksum";
    EXPECT_EQ(silentAfter, 0u);
    EXPECT_EQ(silentInHeader, 0u);
    EXPECT_EQ(stampsInHeader, 0u) << "the closing record's CRC-32 covers the whole header stream";
}
