// Whole reads and writes on file descriptors, going on after short counts and interrupted calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all `size` bytes at the descriptor's position (its end, with
// O_APPEND). False when a write failed, with errno saying why (EIO for a
// write that wrote nothing).
bool writeAll(int fd, const void* data, size_t size);

// Reads up to `size` bytes at `offset` without moving the descriptor's
// position: the count read (less only at the end of the file), or -1 with
// errno on a failed read.
int64_t readAt(int fd, void* data, size_t size, int64_t offset);
