// StreamBuffer storage management: construction, growth, trimming and the multi-byte helpers.
#include "base/stream_buffer.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fatal_error.h"

namespace {

// Shared by all buffers, which may copy on different threads, hence atomic.
std::atomic<uint64_t> g_borrowedCopies(0);

// The 8 extra bytes are the two 4-byte borders, so even empty contents ask malloc for a nonzero
// size. The contents are left uninitialised.
uint8_t* allocateStorage(int64_t contentBytes) {
    void* block = std::malloc(static_cast<size_t>(contentBytes) + 8);
    if (block == nullptr)
        fatalError<ErrorText::outOfMemory>();
    return static_cast<uint8_t*>(block);
}

// The trailing border is found through capacity, so storage and capacity must both be up to date
// before this call.
void clearBorders(StreamBuffer* buffer) {
    std::memset(buffer->storage, 0, 4);
    std::memset(buffer->storage + 4 + buffer->capacity, 0, 4);
}

}  // namespace

StreamBuffer::StreamBuffer(uint32_t initialCapacity, int32_t order, StreamBuffer* successor)
    : variant(0), maxOrder(order), next(successor), ceiling(kNoCeiling) {
    // Requests of 0 to 7 bytes become 8 to 15.
    if (initialCapacity < 8)
        initialCapacity += 8;
    capacity = static_cast<int32_t>(initialCapacity);
    room = capacity;
    storage = allocateStorage(capacity);
    cursor = storage + 4;
    clearBorders(this);
}

StreamBuffer::~StreamBuffer() {
    // Destroy the chain iteratively so that long lists cannot exhaust the stack.
    StreamBuffer* rest = next;
    // Each buffer is unlinked before it is deleted, so the nested destructor call finds no
    // successor and does not recurse.
    next = nullptr;
    while (rest != nullptr) {
        StreamBuffer* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
    if (!borrowed)
        std::free(storage);
}

// Copies the borders along with the contents. The cursor's offset must be taken before storage is
// replaced, and the old block is not freed because it belongs to the source buffer.
void StreamBuffer::copyBorrowedStorage() {
    uint8_t* own = allocateStorage(capacity);
    std::memcpy(own, storage, static_cast<size_t>(capacity) + 8);
    cursor = own + (cursor - storage);
    storage = own;
    borrowed = false;
    g_borrowedCopies.fetch_add(1);
}

// The view starts at the first content byte wherever the source's own cursor stands. The small
// block made by the constructor is freed at once, and the borrowed flag keeps the destructor from
// freeing the source's storage.
StreamBuffer* borrowContents(const StreamBuffer* source) {
    StreamBuffer* view = new StreamBuffer(0, source->maxOrder, nullptr);
    std::free(view->storage);
    view->storage = source->storage;
    view->borrowed = true;
    view->capacity = view->room = source->capacity;
    view->cursor = view->storage + 4;
    view->variant = source->variant;
    return view;
}

uint64_t borrowedStorageCopies() { return g_borrowedCopies.load(); }

// Reached from putByte when room drops to -1. For example, a full buffer of 8 grows by 8: the new
// byte is the ninth, capacity becomes 16 and room becomes -1 + 8 = 7, exactly the bytes left.
void StreamBuffer::growAndPut(int byte) {
    ownStorage();
    // A full buffer at its ceiling cannot take one more byte; below it, the
    // growth stops at the ceiling, so the contents never pass it.
    if (capacity >= ceiling)
        fatalError<ErrorText::pastCeiling>();
    // Capacity doubles until a step reaches 0x8000000 bytes, and from there grows by that fixed
    // amount.
    int32_t step = capacity < 0x8000000 ? capacity : 0x8000000;
    if (step == 0)
        step = 8;  // a buffer reset to no bytes at all still grows
    // With capacity 96 and ceiling 100 the step is cut to 4. It stays positive because capacity is
    // below the ceiling here.
    if (ceiling != kNoCeiling && step > ceiling - capacity)
        step = ceiling - capacity;
    // Keeps capacity plus the 8 border bytes within INT32_MAX.
    if (static_cast<int64_t>(capacity) + step > 0x7FFFFFF7)
        fatalError<ErrorText::outOfMemory>();
    // The old trailing border lies where the new content goes, so it is saved now and put back
    // after the enlarged contents.
    uint8_t trail[4];
    std::memcpy(trail, storage + 4 + capacity, 4);
    void* grown = std::realloc(storage, static_cast<size_t>(capacity) + step + 8);
    if (grown == nullptr)
        fatalError<ErrorText::outOfMemory>();
    storage = static_cast<uint8_t*>(grown);
    std::memcpy(storage + 4 + capacity + step, trail, 4);
    // realloc may have moved the block, so the cursor is rebuilt from the new base, at the end of
    // the old contents.
    cursor = storage + 4 + capacity;
    *cursor++ = static_cast<uint8_t>(byte);
    capacity += step;
    room += step;  // room was -1 after the failed decrement
}

// Never grows the buffer: n must not exceed room. Ownership is settled first because a copy moves
// the cursor.
void StreamBuffer::putBlock(const void* bytes, int32_t n) {
    ownStorage();
    std::memcpy(cursor, bytes, static_cast<size_t>(n));
    cursor += n;
    room -= n;
}

// All or nothing: when fewer than n bytes remain, the cursor and room stay as they were.
bool StreamBuffer::getBlock(void* bytes, int32_t n) {
    if (n > room)
        return false;
    std::memcpy(bytes, cursor, static_cast<size_t>(n));
    cursor += n;
    room -= n;
    return true;
}

// Capacity minus room is the number of bytes written: 16 with room 7 leaves 9. Calling it again
// before anything is read would give 0 and drop the contents, since room then equals capacity.
int32_t StreamBuffer::trimAndRewind() {
    ownStorage();
    capacity -= room;
    room = capacity;
    void* shrunk = std::realloc(storage, static_cast<size_t>(capacity) + 8);
    // If shrinking fails, the old block is still valid and large enough, so it is kept.
    if (shrunk != nullptr)
        storage = static_cast<uint8_t*>(shrunk);
    clearBorders(this);
    cursor = storage + 4;
    return capacity;
}

// Discards the contents but keeps next, ceiling, variant and maxOrder. Storage is null during the
// allocation, so if that throws, the destructor cannot free the old block twice.
void StreamBuffer::reset(int32_t newCapacity) {
    if (!borrowed)
        std::free(storage);
    borrowed = false;
    storage = nullptr;
    capacity = room = newCapacity;
    storage = allocateStorage(newCapacity);
    cursor = storage + 4;
    clearBorders(this);
}

void StreamBuffer::setBorders(uint8_t lead, uint8_t trail) {
    // Other buffers may be reading borrowed storage, so differing borders are written only to a
    // private copy.
    if (borrowed) {
        const uint8_t* end = storage + 4 + capacity;
        if (storage[0] == lead && storage[1] == lead && storage[2] == lead && storage[3] == lead && end[0] == trail &&
            end[1] == trail && end[2] == trail && end[3] == trail)
            return;  // already so: nothing to write
        copyBorrowedStorage();
    }
    std::memset(storage, lead, 4);
    std::memset(storage + 4 + capacity, trail, 4);
}

// Writes one escape byte for each full (escape - base), then a final byte from base to escape - 1.
// With base 250 and escape 255, 12 becomes 255, 255, 252, and 5 becomes 255, 250. The loop ends
// only if escape is greater than base.
void StreamBuffer::putEscapedCount(int32_t value, int base, int escape) {
    while (value >= escape - base) {
        putByte(escape);
        value -= escape - base;
    }
    putByte(value + base);
}

// Undoes putEscapedCount: 255, 255, 252 with base 250 gives 5 + 5 + 2 = 12. The 64-bit sum lets
// the limit be checked before the result is narrowed; running out of bytes also returns -1.
int32_t StreamBuffer::getEscapedCount(int base, int escape) {
    int64_t sum = 0;
    int b;
    do {
        b = getByte();
        if (b < 0)
            return -1;
        sum += b - base;
        if (sum > INT32_MAX)
            return -1;  // only a damaged stream counts this far
    } while (b == escape);
    return static_cast<int32_t>(sum);
}

void StreamBuffer::putBE32(uint32_t value) {
    putByte(static_cast<int>(value >> 24));
    putByte(static_cast<int>((value >> 16) & 0xFF));
    putByte(static_cast<int>((value >> 8) & 0xFF));
    putByte(static_cast<int>(value & 0xFF));
}

// The end of the data is not reported: with no bytes left the result is 0xFEFEFEFF.
uint32_t StreamBuffer::getBE32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256u + static_cast<uint32_t>(getByte());  // -1 wraps, as the format defines
    return value;
}

// The length is found by seeking, so the file must be seekable. It is left open for the caller.
StreamBuffer* loadFile(FILE* file, const char* name) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        fatalError<ErrorText::outOfMemory>();
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length < 0)
        fatalError<ErrorText::outOfMemory>();
    if (length > kMaxFileLength)
        fatalError<ErrorText::fileTooLarge>(length, static_cast<long>(kMaxFileLength));
    StreamBuffer* buffer = new StreamBuffer(0, 128, nullptr);
    // Replaces the constructor's small block with one of exactly the file's length, and leaves
    // room equal to capacity, ready for reading.
    buffer->reset(static_cast<int32_t>(length));
    if (length > 0 && std::fread(buffer->begin(), 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
        fatalError<ErrorText::readWrite>(name);  // a short read must never become an entry
    return buffer;
}

StreamBuffer* takePlaceOf(StreamBuffer* fresh, StreamBuffer* old) {
    // Overwrites any successor fresh had, so fresh must be a single buffer; listTakesPlaceOf
    // handles lists.
    fresh->next = old->next;
    // Without this, deleting old would destroy the rest of the list that fresh has just taken
    // over.
    old->next = nullptr;
    fresh->trimAndRewind();
    delete old;
    return fresh;
}

StreamBuffer* listTakesPlaceOf(StreamBuffer* fresh, StreamBuffer* old) {
    StreamBuffer* last = fresh;
    while (last->next != nullptr)
        last = last->next;
    last->next = old->next;
    old->next = nullptr;
    delete old;
    return fresh;
}
