// Writing and restoring archive entries.
#include "app/archive_entry.h"

#include <cstring>

#include "app/console_key.h"
#include "app/dos_time.h"
#include "app/fatal_error.h"
#include "app/open_file.h"
#include "app/process_state.h"
#include "app/stream_buffer.h"
#include "engine/model_memory.h"
#include "engine/stream_coder.h"
#include "tricks/trick_chain.h"

namespace {

bool g_overwriteAll = false;

void putLE16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void putLE32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t getLE16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t getLE32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stored name must stay inside the current directory.
bool isSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A name as it is shown on the console: control bytes (which a name read from
// an archive may hold) become '?', so that they cannot drive the terminal.
std::string printableName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

}  // namespace

uint16_t packModelWord(uint32_t megabytes, int32_t order) {
    return static_cast<uint16_t>((megabytes / 48 - 1) | (static_cast<uint32_t>(order - 2) << 9));
}

void packEntryHeader(const EntryHeader& header, uint8_t bytes[16]) {
    putLE32(bytes, header.fileLength);
    putLE32(bytes + 4, header.attributes);
    putLE16(bytes + 8, header.modelWord);
    putLE16(bytes + 10, header.nameWord);
    putLE16(bytes + 12, header.dosTime);
    putLE16(bytes + 14, header.dosDate);
}

EntryHeader unpackEntryHeader(const uint8_t bytes[16]) {
    EntryHeader header;
    header.fileLength = getLE32(bytes);
    header.attributes = getLE32(bytes + 4);
    header.modelWord = getLE16(bytes + 8);
    header.nameWord = getLE16(bytes + 10);
    header.dosTime = getLE16(bytes + 12);
    header.dosDate = getLE16(bytes + 14);
    return header;
}

std::string makeArchiveName(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    std::string base = fileName;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = fileName.substr(0, dot);
    return base + ".nbt";
}

bool confirmOverwrite(const std::string& name, FILE* handle) {
    std::fclose(handle);
    if (!g_overwriteAll) {
        std::printf("%s already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?", printableName(name).c_str());
        for (;;) {
            int key = readConsoleKey();
            if (key >= 'a' && key <= 'z')
                key -= 'a' - 'A';
            if (key == 13 || key == 'Y')
                break;
            if (key == 'A') {
                g_overwriteAll = true;
                break;
            }
            if (key == 'N')
                return false;
            if (key == 27 || key == 'Q' || key < 0) {
                std::printf("User break!\n");
                exitWithFailure();
            }
        }
    }
    clearReadOnly(name);
    return deleteFile(name);
}

bool startsWithEntryMagic(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t bytes[4];
    const size_t got = std::fread(bytes, 1, 4, file);
    std::fclose(file);
    return got == 4 && getLE32(bytes) == kEntryMagic;
}

bool encodeFileEntry(const FileListEntry& file, uint32_t megabytes, const std::string& archiveName,
                     const char* trickText) {
    std::string archivePath = archiveName.empty() ? makeArchiveName(file.path) : archiveName;
    // A file cannot go into itself: "x.nbt" would be its own archive, and an
    // archive matched by a pattern would be appended to itself (and, with -d,
    // deleted with every entry in it).
    if (isSameFile(file.path, archivePath)) {
        std::printf("%s: skipped, it is the archive itself\n", printableName(file.path).c_str());
        return false;
    }
    if (archiveName.empty()) {
        if (FILE* existing = std::fopen(archivePath.c_str(), "rb")) {
            if (!confirmOverwrite(archivePath, existing))
                return false;
        }
    }

    const bool existedBefore = fileExists(archivePath);
    FILE* source = openFileOrFail(file.path.c_str(), "rb");
    FILE* archive = openFileOrFail(archivePath.c_str(), "ab");
    std::fseek(archive, 0, SEEK_END);
    registerPendingEntry({archive, archivePath.c_str(), std::ftell(archive), !existedBefore});

    StreamBuffer* data = loadFile(source, file.path.c_str());
    const std::string name = lastComponent(file.path);
    if (name.size() > 0x1FF)
        fatalError("read/write for file %s", file.path.c_str());

    EntryHeader header;
    const DosDateTime stamp = toDosDateTime(file.lastWriteTime);
    header.fileLength = static_cast<uint32_t>(data->capacity);
    header.attributes = file.attributes;
    header.modelWord = packModelWord(megabytes, g_modelOrder);
    header.nameWord = static_cast<uint16_t>(name.size() | kNameMarker);
    header.dosTime = stamp.time;
    header.dosDate = stamp.date;

    uint8_t magic[4];
    putLE32(magic, kEntryMagic);
    std::fwrite(magic, 1, 4, archive);
    if (!allocateModelMemory(megabytes))
        fatalError("out of memory");
    std::printf("%s: ", printableName(name).c_str());

    StreamBuffer* headerStream = new StreamBuffer(1024, 2, nullptr);
    g_headerStream = headerStream;
    uint8_t headerBytes[16];
    packEntryHeader(header, headerBytes);
    headerStream->putBlock(headerBytes, 16);
    headerStream->putBlock(name.data(), static_cast<int32_t>(name.size()));

    encodeTrickChain(trickText, data);
    headerStream->trimAndRewind();
    headerStream->next = data;
    encodeStreamList(archive, headerStream);
    g_headerStream = nullptr;
    std::printf("\n");

    if (std::fflush(archive) != 0 || std::ferror(archive))
        fatalError("read/write for file %s", archivePath.c_str());
    clearPendingEntry();
    std::fclose(source);
    if (std::fclose(archive) != 0)
        fatalError("read/write for file %s", archivePath.c_str());
    return true;
}

bool decodeEntry(FILE* archive, const std::string& archiveName) {
    if (!allocateModelMemory(8))
        fatalError("out of memory");
    StreamBuffer* headerStream = new StreamBuffer(1024, 2, nullptr);
    g_headerStream = headerStream;
    decodeStream(headerStream, archive);

    uint8_t headerBytes[16];
    if (!headerStream->getBlock(headerBytes, 16))
        fatalError("read/write for file %s", archiveName.c_str());
    const EntryHeader header = unpackEntryHeader(headerBytes);
    const int32_t nameLength = header.nameWord & 0x1FF;
    if ((header.nameWord & 0xFE00) != kNameMarker || nameLength == 0 || headerStream->room < nameLength)
        fatalError("read/write for file %s", archiveName.c_str());
    std::string name(static_cast<size_t>(nameLength), '\0');
    headerStream->getBlock(&name[0], nameLength);
    const int32_t order = (header.modelWord >> 9) + 2;
    if (!isSafeName(name) || order > 128)
        fatalError("read/write for file %s", archiveName.c_str());

    std::printf("\b");
    if (FILE* existing = std::fopen(name.c_str(), "rb")) {
        if (!confirmOverwrite(name, existing)) {
            delete headerStream;
            g_headerStream = nullptr;
            return false;
        }
    }
    // Exclusive creation: never write through a link that appeared meanwhile.
    FILE* output = openFileOrFail(name.c_str(), "wbx");

    g_modelOrder = order;
    if (!allocateModelMemory(((header.modelWord & 0x1FFu) + 1) * 48))
        fatalError("out of memory");
    std::printf("%s: |", printableName(name).c_str());

    StreamBuffer* restored = decodeTrickChain(archive);
    std::fwrite(restored->begin(), 1, static_cast<size_t>(restored->capacity), output);
    std::printf("\n");
    if (static_cast<uint32_t>(restored->capacity) != header.fileLength || std::fflush(output) != 0 ||
        std::ferror(output) || std::feof(archive))
        fatalError("read/write for file %s", name.c_str());
    std::fclose(output);
    delete restored;
    delete headerStream;
    g_headerStream = nullptr;

    setLastWriteTime(name, fromDosDateTime({header.dosTime, header.dosDate}));
    applyAttributes(name, header.attributes);
    return true;
}
