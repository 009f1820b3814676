// Writes the fuzz targets' seed corpora: small valid inputs of every trick,
// coded by the real encoders. Run by hand when the format or a target's input
// layout changes: fuzz_make_seeds <repository>/tests/fuzz/corpus
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/archive/archive_entry.h"
#include "app/files/platform_files.h"
#include "app/coding/stream_list.h"
#include "base/stream_buffer.h"
#include "engine/stream_coder.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"
#include "tricks/text/text_trick.h"
#include "tricks/trick_chain.h"

namespace {

// Codes small sample inputs with the real encoders and writes each result to a file below g_root,
// in a directory named after the fuzz target that reads it. The generators supply the data;
// streamSeed, trickSeed and the two archive functions code it. The first two put selector bytes in
// front, which must match what their targets parse, while archive seeds are plain archives. Engine
// and text tables have to be built, and the dictionary directory entered, before the first seed is
// coded. One engine is shared by all the seeds, which are coded one after another.
std::string g_root;

// A directory left by an earlier run makes mkdir fail; the result is ignored, so seeds can be
// written again into an existing corpus.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string directory = g_root + "/" + target;
    mkdir(directory.c_str(), 0755);
    writeFileBytes(directory + "/" + name, bytes);
    std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

// Codes `entry` with `settings` as e does and appends it to `archive`.
void appendEntry(Bytes& archive, const FileListEntry& entry, const EntrySettings& settings) {
    // Each entry gets a fresh context that holds just the engine; order, memory and trick text
    // come in through the settings.
    CodingContext context;
    context.engine = &testEngine();
    std::vector<uint8_t> bytes;
    encodeEntryBytes(context, entry, settings, bytes);
    archive.insert(archive.end(), bytes.begin(), bytes.end());
}

// The inverse of the kOrders tables in the stream and trick targets, which must list the same
// orders in the same sequence: 12 gives 4 and 128 gives 7. An order outside the table also gives
// 4, so the target would decode it with order 12.
int orderIndex(int order) {
    static const int kOrders[8] = {2, 3, 4, 6, 12, 16, 32, 128};
    for (int i = 0; i < 8; ++i)
        if (kOrders[i] == order)
            return i;
    return 4;
}

// Repeats the sample file until n bytes are reached and cuts the rest. The file must not be empty,
// because the loop grows only by its contents.
Bytes sampleText(size_t n) {
    const Bytes sample = readFileBytes(sourceDir() + "/data/demo-sample.txt");
    Bytes out;
    while (out.size() < n)
        out.insert(out.end(), sample.begin(), sample.end());
    out.resize(n);
    return out;
}

// Words are signed 16-bit values, low byte first; bytes are the same wave scaled to 16..240 around
// 128, so they can't overflow. For i = 1 the value is 450 (0x01C2): as a word C2 01, as a byte 128
// + 5 = 133.
Bytes sineBytes(size_t n, bool words) {
    Bytes out;
    for (size_t i = 0; out.size() < n; ++i) {
        const int value = static_cast<int>(std::lround(9000.0 * std::sin(static_cast<double>(i) * 0.05)));
        if (words) {
            out.push_back(static_cast<uint8_t>(value & 0xFF));
            out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        } else {
            out.push_back(static_cast<uint8_t>(128 + value / 80));
        }
    }
    // In word mode an odd n is overshot by one byte, and this cuts the last word in half.
    out.resize(n);
    return out;
}

// 16-bit words whose top four bits are tags and low twelve a slow value.
Bytes taggedWords(size_t n) {
    Bytes out;
    for (size_t i = 0; out.size() < n; ++i) {
        // The tag is 3 throughout and the value climbs by 7: word 1 is 0x3007, stored as 07 30.
        // Word 585 reaches 0xFFF, and word 586 wraps to 6 without touching the tag.
        const uint32_t word = (3u << 12) | static_cast<uint32_t>((i * 7) & 0xFFF);
        out.push_back(static_cast<uint8_t>(word & 0xFF));
        out.push_back(static_cast<uint8_t>(word >> 8));
    }
    out.resize(n);
    return out;
}

// Ends after the whole record that reaches n instead of cutting it, so the result may be longer:
// 900 gives 37 records and 915 bytes. n must be above zero, since the last byte is accessed at the
// end.
Bytes records(size_t n) {
    Bytes out;
    for (int i = 0; out.size() < n; ++i) {
        const std::string record = "/usr/lib/x86_64/lib" + std::to_string(i % 37) + ".so";
        out.insert(out.end(), record.begin(), record.end());
        out.push_back(0);
    }
    out.back() = 0;
    return out;
}

// One trick's header bytes and streams, in the trick target's input layout.
void trickSeed(const std::string& name, const Bytes& data, const char* trickText, int order) {
    CodingContext context;
    context.engine = &testEngine();
    context.modelOrder = order;
    // The trick target decodes with 8 MB, so the seed has to be coded with the same memory size.
    context.megabytes = 8;
    StreamBuffer* header = new StreamBuffer(1024, 2, nullptr);
    context.header = header;
    StreamBuffer* list = bufferFromBytes(data);
    encodeTrickChain(context, trickText, list);
    // From here on capacity is the number of header bytes written, which the seed's first byte and
    // the copy below rely on.
    header->trimAndRewind();
    std::vector<uint8_t> streams;
    encodeStreamList(context, list, streams);
    Bytes seed;
    // The count has four bits, so a trick may write at most 15 header bytes before it runs into
    // the order. Two header bytes at order 12 give 2 | 4 << 4 = 0x42.
    seed.push_back(static_cast<uint8_t>(header->capacity | (orderIndex(order) << 4)));
    seed.push_back(static_cast<uint8_t>(data.size() & 0xFF));
    seed.push_back(static_cast<uint8_t>((data.size() >> 8) & 0xFF));
    seed.insert(seed.end(), header->begin(), header->begin() + header->capacity);
    seed.insert(seed.end(), streams.begin(), streams.end());
    delete header;
    writeSeed("trick_decoder", name, seed);
}

// One coded stream in the stream target's input layout.
void streamSeed(const std::string& name, const Bytes& data, int order, int cap, uint32_t megabytes, int variant) {
    CodingContext context;
    context.engine = &testEngine();
    context.modelOrder = order;
    context.megabytes = megabytes;
    StreamBuffer* buffer = bufferFromBytes(data);
    // The cap and the variant belong to the buffer, not the context, and must be set before the
    // stream is coded.
    buffer->maxOrder = cap;
    buffer->variant = variant;
    std::vector<uint8_t> coded;
    encodeStreamList(context, buffer, coded);
    Bytes seed;
    // The memory has a single bit, which the target reads as 48 MB or 8 MB, so megabytes must be
    // one of these two.
    seed.push_back(static_cast<uint8_t>(orderIndex(order) | (megabytes == 48 ? 8 : 0)));
    seed.push_back(static_cast<uint8_t>(orderIndex(cap)));
    int shift = 0;
    // Finds the smallest ceiling that holds the data: 2000 bytes need shift 7 (2048) and 8192 need
    // 9. That is the largest usable shift, as the target takes it modulo 10 and 10 would become 16
    // bytes.
    while ((size_t{16} << shift) < data.size())
        ++shift;
    seed.push_back(static_cast<uint8_t>(shift));
    seed.insert(seed.end(), coded.begin(), coded.end());
    writeSeed("stream_decoder", name, seed);
}

// A whole archive of one or more entries, coded as `e` codes them.
void archiveSeed(const std::string& name, const std::vector<std::pair<Bytes, const char*>>& files, int order) {
    TempDir dir;
    Bytes archive;
    int index = 0;
    for (const auto& file : files) {
        const std::string path = dir.file("f" + std::to_string(index++) + ".bin");
        writeFileBytes(path, file.first);
        // The entry is looked up on disk as for a real run, so the file must be written first;
        // at() throws if nothing is found.
        FileListEntry entry = findFiles(path).at(0);
        EntrySettings settings;
        settings.megabytes = 48;
        settings.modelOrder = order;
        settings.trickText = file.second;
        appendEntry(archive, entry, settings);
    }
    writeSeed("archive_reader", name, archive);
}

// An archive of a file, a hard link to it, a symbolic link and a folder, as
// `e -r` codes such a tree.
void linkSeed(const std::string& name) {
    TempDir dir;
    const std::string path = dir.file("f.txt");
    writeFileBytes(path, sampleText(300));
    Bytes archive;
    FileListEntry file = findFiles(path).at(0);
    // The other entries start as copies of the found file's entry, so fields not set below keep
    // its values.
    FileListEntry hard = file;
    hard.path = dir.file("g.txt");
    hard.name = "g.txt";
    hard.kind = EntryKind::hardLink;
    hard.linkTarget = "f.txt";
    // The hard link really exists while it is coded. The symbolic link and the folder are
    // described by their entries alone.
    if (link(path.c_str(), hard.path.c_str()) != 0)
        std::fprintf(stderr, "can't link %s\n", hard.path.c_str());
    FileListEntry symbolic = file;
    symbolic.path = dir.file("l");
    symbolic.name = "l";
    symbolic.kind = EntryKind::symbolicLink;
    symbolic.linkTarget = "sub/../f.txt";
    FileListEntry folder = file;
    folder.path = dir.file("empty");
    folder.name = "empty";
    folder.folder = "sub";
    folder.folderStamps.resize(1);
    folder.kind = EntryKind::folder;
    // The file comes first, so that f.txt is already restored when the reader meets the hard link
    // to it.
    for (const FileListEntry& entry : {file, hard, symbolic, folder}) {
        EntrySettings settings;
        settings.megabytes = 48;
        appendEntry(archive, entry, settings);
    }
    writeSeed("archive_reader", name, archive);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory>\n");
        return 2;
    }
    g_root = argv[1];
    mkdir(g_root.c_str(), 0755);
    initEngineTables();
    initTextTables();
    // The text trick's word coding reads the dictionary from the current directory.
    ScopedDirectory inData(dictionaryDirectory());

    // The data is fixed, including the seeds given to randomBytes, so that another run starts from
    // the same inputs.
    const Bytes text = sampleText(2000);
    const Bytes repeats = sampleText(8192);  // long repeats: the match pre-pass applies
    streamSeed("text-o12", text, 12, 128, 8, 0);
    streamSeed("text-o2-48mb", text, 2, 128, 48, 0);
    // The order exceeds the cap here, so the first two seed bytes differ: 7 for order 128 and 5
    // for cap 16.
    streamSeed("text-o128-cap16", text, 128, 16, 8, 0);
    streamSeed("random-stored", randomBytes(600, 1), 12, 128, 8, 0);
    streamSeed("repeats-prepass", repeats, 12, 128, 8, 0);
    streamSeed("variant127-o4", text, 4, 128, 48, 127);
    streamSeed("empty", Bytes(), 12, 128, 8, 0);

    trickSeed("t0-text", text, "0", 12);
    trickSeed("t2-text", text, "2", 12);
    trickSeed("t2-lines-spaces", sampleText(2798), "2(24)", 6);
    trickSeed("t2-case-punct", text, "2(5)", 4);
    trickSeed("t2-words", text, "2(3)", 12);
    trickSeed("t4-bytes", sineBytes(3000, false), "4", 12);
    trickSeed("t4-words", sineBytes(3000, true), "4", 16);
    trickSeed("t4-tagged", taggedWords(3000), "4", 12);
    trickSeed("t4-text", text, "4", 12);
    trickSeed("t5-records", records(2500), "5", 12);
    trickSeed("t2-repeats-prepass", repeats, "2", 12);

    archiveSeed("one-entry-t0", {{text, nullptr}}, 12);
    archiveSeed("one-entry-t2", {{text, "2"}}, 12);
    archiveSeed("one-entry-t4", {{sineBytes(2500, true), "4"}}, 16);
    archiveSeed("one-entry-t5", {{records(2000), "5"}}, 12);
    // Segmentation: one group through the text trick, and a segmentation inside a segmentation.
    archiveSeed("one-entry-t1", {{text, "1,(0)(2)"}}, 12);
    archiveSeed("one-entry-t1-nested", {{text, "1(x,(5),(0)(1(x,(5),(0)(0"}}, 12);
    // The second entry is empty, which makes the reader handle an entry of length zero after a
    // normal one.
    archiveSeed("two-entries", {{randomBytes(300, 2), nullptr}, {Bytes(), nullptr}}, 3);
    archiveSeed("three-tricks-o2", {{text, "2(8)"}, {taggedWords(1200), "4"}, {records(900), "5"}}, 2);
    linkSeed("links-and-folder");
    return 0;
}
