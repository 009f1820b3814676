// Archive entries: the entry header, writing one file as an entry and restoring it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/platform_files.h"

// Magic at the start of every entry, stored least significant byte first (A4 93 8B EF).
constexpr uint32_t kEntryMagic = 0xEF8B93A4;

// The first 16 bytes of every header stream, all fields little-endian.
struct EntryHeader {
    uint32_t fileLength;
    uint32_t attributes;
    uint16_t modelWord;  // bits 0-8: memory / 48 - 1; bits 9-15: model order - 2
    uint16_t nameWord;   // bits 0-8: name length; bits 9-15: marker, (word & 0xFE00) == 0x9000
    uint16_t dosTime;
    uint16_t dosDate;
};

constexpr uint16_t kNameMarker = 0x9000;

uint16_t packModelWord(uint32_t megabytes, int32_t order);
void packEntryHeader(const EntryHeader& header, uint8_t bytes[16]);
EntryHeader unpackEntryHeader(const uint8_t bytes[16]);

// "name.ext" -> "name.nbt"; a name without an extension gets ".nbt" appended.
std::string makeArchiveName(const std::string& fileName);

// Asks whether `name` (proved to exist by the open `handle`, which is closed)
// may be replaced. Yes deletes it and returns true if that worked; N returns
// false; Q, Esc or the end of input end the process with "User break!".
bool confirmOverwrite(const std::string& name, FILE* handle);

// Writes `file` as one entry: appended to `archiveName`, or, when that is
// empty, to an archive of its own beside it. Returns true when the entry was
// written, false when the user declined to overwrite its archive or the file is that archive.
bool encodeFileEntry(const FileListEntry& file, uint32_t megabytes, const std::string& archiveName,
                     const char* trickText);

// Restores the entry that starts just after a magic in `archive` into the
// current directory. Returns false when the user declined to overwrite the file.
bool decodeEntry(FILE* archive, const std::string& archiveName);

// True when the file is at least 4 bytes long and starts with the entry magic.
bool startsWithEntryMagic(const std::string& path);
