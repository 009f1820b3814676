// Single-bit flips spread over small archives of every trick (and an entry
// whose data stream is stored): how many restores give wrong data while
// reporting success, without the trailer (-p) and with it. Each flipped
// archive is restored in memory the way the program restores it: entries in
// turn from the magic on, each checked by the entry reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/archive_entry.h"
#include "app/platform_files.h"
#include "base/fatal_error.h"
#include "engine/coding_context.h"
#include "engine/stream_coder.h"
#include "tests/exe/generated_code.h"
#include "tests/support/test_support.h"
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

// One archive of the sample, made in `dir`, as the program would make it.
Bytes archiveOf(const Sample& sample, const TempDir& dir, bool trailer) {
    const std::string path = dir.file("sample.bin");
    writeFileBytes(path, sample.data);
    FileListEntry file;
    file.path = path;
    file.name = "sample.bin";
    file.attributes = kAttributeArchive;
    file.lastWriteTime = 1600000000;
    file.size = sample.data.size();
    EntrySettings settings;
    settings.megabytes = 48;
    settings.trickText = sample.trick;
    settings.trailer = trailer;
    CodingContext context;
    Bytes entry;
    encodeEntryBytes(context, file, settings, entry);
    return entry;
}

// True when restoring `archive` reports success with anything other than the
// one entry "sample.bin" holding `data`.
bool restoresWrongDataSilently(const Bytes& archive, const Bytes& data) {
    FILE* file = fmemopen(const_cast<uint8_t*>(archive.data()), archive.size(), "rb");
    if (file == nullptr)
        throw std::runtime_error("fmemopen failed");
    bool wrong = false;
    try {
        uint32_t entries = 0;
        for (;;) {
            uint8_t magic[4];
            const size_t got = std::fread(magic, 1, 4, file);
            if (got == 0)
                break;
            const uint32_t value = static_cast<uint32_t>(magic[0]) | (static_cast<uint32_t>(magic[1]) << 8) |
                                   (static_cast<uint32_t>(magic[2]) << 16) | (static_cast<uint32_t>(magic[3]) << 24);
            if (got < 4 || value != kEntryMagic)
                fatalError("no entry magic");
            CodingContext context;
            const DecodedEntry entry = readEntry(context, file, "flipped.nbt", ++entries);
            const Bytes restored(entry.data->begin(), entry.data->begin() + entry.data->capacity);
            if (entry.name != "sample.bin" || restored != data)
                wrong = true;
        }
        if (entries != 1)
            wrong = true;
    } catch (const FatalError&) {
        wrong = false;  // reported: the restore fails
    } catch (const std::bad_alloc&) {
        wrong = false;  // reported as "out of memory"
    }
    std::fclose(file);
    return wrong;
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
    for (size_t index = 0; index < all.size(); ++index) {
        const Sample& sample = all[index];
        // 1,000 flips in all, shared out over the samples.
        const size_t flipsPerArchive = 1000 / all.size() + (index < 1000 % all.size() ? 1 : 0);
        for (const bool trailer : {false, true}) {
            const Bytes archive = archiveOf(sample, dir, trailer);
            ASSERT_FALSE(restoresWrongDataSilently(archive, sample.data)) << sample.label << ": the archive itself";
            {
                // The sample went through its trick (and the text through word coding).
                FILE* file = fmemopen(const_cast<uint8_t*>(archive.data()) + 4, archive.size() - 4, "rb");
                CodingContext context;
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
                if (restoresWrongDataSilently(flipped, sample.data))
                    ++silent;
            }
            std::printf("%-8s %-14s %5zu bytes: %3zu of %zu flips restored wrong data without an error\n",
                        sample.label, trailer ? "with trailer" : "without (-p)", archive.size(), silent,
                        flipsPerArchive);
            (trailer ? silentAfter : silentBefore) += silent;
        }
    }
    std::printf("wrong data with success: %zu of 1000 flips without the trailer, %zu of 1000 with it\n",
                silentBefore, silentAfter);
    RecordProperty("silentWithoutTrailer", static_cast<int>(silentBefore));
    RecordProperty("silentWithTrailer", static_cast<int>(silentAfter));
    EXPECT_GT(silentBefore, 0u) << "the stored entry alone lets flips through without a checksum";
    EXPECT_EQ(silentAfter, 0u);
}
