// Conversion between file times (UTC seconds) and the DOS date and time words.
#pragma once

#include <cstdint>

struct DosDateTime {
    uint16_t time;  // hours in bits 11-15, minutes in bits 5-10, seconds / 2 in bits 0-4
    uint16_t date;  // year - 1980 in bits 9-15, month in bits 5-8, day in bits 0-4
};

// Times before 1980 give 1980-01-01 00:00:00, times after 2107 give
// 2107-12-31 23:59:58; seconds are rounded down to even.
DosDateTime toDosDateTime(int64_t seconds);

// Seconds since the epoch (UTC) for a DOS date and time; out-of-range fields
// of a damaged header are normalised rather than rejected.
int64_t fromDosDateTime(DosDateTime value);
