// StreamBuffer: the growable byte buffer with one cursor that carries every stream between the parts.
#pragma once

#include <cstdint>
#include <climits>
#include <cstdio>

// Layout of storage: 4 border bytes, `capacity` content bytes, 4 border bytes.
// Writing mode: `room` = bytes that still fit before growth. Reading mode
// (after trimAndRewind or loadFile): `capacity` = content length, `room` =
// bytes not yet read; getByte keeps decrementing `room` past the end.
struct StreamBuffer {
    int32_t variant;        // coding variant 0..127, the base of the method byte
    int32_t maxOrder;       // order cap for this stream
    int32_t capacity;
    int32_t room;
    uint8_t* storage;       // capacity + 8 bytes
    uint8_t* cursor;
    StreamBuffer* next;     // owned successor in the stream list
    // Most content bytes the buffer may grow to (kNoCeiling: any). Decoders set
    // it so that a damaged archive cannot make a buffer grow without bound;
    // growing past it is the fatal error "damaged archive". Only growth looks
    // at it, so putByte stays as it is.
    int32_t ceiling;
    // The storage belongs to another buffer and is only read: whatever would
    // grow, trim, reset or free it, or change its borders, first gives this
    // buffer a copy of its own (ownStorage). Code that writes into the
    // contents in place calls ownStorage before it.
    bool borrowed = false;

    StreamBuffer(uint32_t initialCapacity, int32_t order, StreamBuffer* successor);
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    uint8_t* begin() const { return storage + 4; }

    void putByte(int byte) {
        if (--room >= 0)
            *cursor++ = static_cast<uint8_t>(byte);
        else
            growAndPut(byte);
    }
    int getByte() {
        if (--room >= 0)
            return *cursor++;
        return -1;
    }

    void growAndPut(int byte);
    // Makes a borrowed buffer's storage its own (a copy); nothing for others.
    void ownStorage() {
        if (borrowed)
            copyBorrowedStorage();
    }
    void copyBorrowedStorage();
    void putBlock(const void* bytes, int32_t n);
    bool getBlock(void* bytes, int32_t n);
    int32_t trimAndRewind();
    void reset(int32_t newCapacity);
    void setBorders(uint8_t lead, uint8_t trail);
    void putEscapedCount(int32_t value, int base, int escape);
    int32_t getEscapedCount(int base, int escape);
    void putBE32(uint32_t value);
    uint32_t getBE32();
};

// The ceiling of a buffer that may grow as far as memory allows.
constexpr int32_t kNoCeiling = INT32_MAX;

// Largest file that loadFile accepts.
constexpr int64_t kMaxFileLength = 0x7FF00000;

// Reads an open file whole into a new buffer in reading mode (maxOrder 128).
// `name` is used in the message when the file cannot be read completely.
StreamBuffer* loadFile(FILE* file, const char* name = "");

// A buffer in reading mode over the contents of `source` (in reading mode),
// with its order cap and variant, that borrows the storage instead of
// copying it: several such views can be read at once, each copying only when
// it is about to change. `source` must stay unchanged, and alive, as long as
// a view still borrows from it.
StreamBuffer* borrowContents(const StreamBuffer* source);
// How many borrowed buffers have had to copy their storage in this run.
uint64_t borrowedStorageCopies();

// Puts `fresh` where `old` stood in its list: fresh takes old's successor,
// is trimmed to reading mode, and old is destroyed. Returns fresh.
StreamBuffer* takePlaceOf(StreamBuffer* fresh, StreamBuffer* old);

// Puts the list `fresh` where `old` stood in its list: the last buffer of
// fresh takes old's successor, and old is destroyed. The buffers of fresh are
// left as they are. Returns fresh.
StreamBuffer* listTakesPlaceOf(StreamBuffer* fresh, StreamBuffer* old);
