// The entry header: the first 16 bytes of every header stream, all fields little-endian.
#pragma once

#include <cstdint>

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
