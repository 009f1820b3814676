// Packing and unpacking the entry header's little-endian fields.
#include "app/archive/entry_header.h"

namespace {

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
    // Each byte is widened before its shift: promoted to a signed int instead, a top byte of 0x80
    // or more would not fit once shifted by 24.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// Memory counts in whole 48 MB steps, rounded down: 96 MB with order 6 gives 1 | (4 << 9) =
// 0x0801. Nothing is masked, so memory must be 48 to 24576 MB and the order 2 to 129, or one field
// spills into the other.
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

// Accepts any 16 bytes; the marker in nameWord is not tested here.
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
