// Record reversal: every NUL-terminated record written back to front, for lists of strings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tricks/trick_interface.h"

// Separator that stands for each record's NUL in the transformed stream.
constexpr uint8_t kRecordSeparator[12] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};

// Trick encoder. Data whose last byte is not NUL cannot be restored by the
// record decoder; they are left as they are and the trick number just written
// to the header stream becomes 0, so the entry is an ordinary untransformed one.
const char* encodeRecordReversal(CodingContext& context, const char* text, StreamBuffer*& list,
                                 const ChainCalls& chain);

// Trick decoder: decodes the transformed stream and restores the records.
StreamBuffer* decodeRecordReversal(CodingContext& context, FILE* archive, const ChainCalls& chain);

// The most bytes the transformed stream may decode to for `restoredLength`
// bytes of records: each record of r bytes and its NUL become r + 12 bytes,
// so at most 12 times the length (every record empty).
int64_t recordStreamCeiling(int64_t restoredLength);

// The transform itself, on buffers in reading mode; each returns a new
// buffer in writing mode and leaves its input untouched.
StreamBuffer* reverseRecords(const StreamBuffer* input);
StreamBuffer* restoreRecords(const StreamBuffer* transformed);
