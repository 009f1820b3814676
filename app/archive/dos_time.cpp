// DOS date and time words, always in UTC.
#include "app/archive/dos_time.h"

#include <ctime>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, which puts the leap day last: January 1980 belongs to 1979
    // here.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Five months from March on take 153 days; 1 March gives day 0, 1 January day 306.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

const int64_t kFirstDosSecond = daysFromCivil(1980, 1, 1) * 86400;
const int64_t kLastDosSecond = daysFromCivil(2107, 12, 31) * 86400 + 23 * 3600 + 59 * 60 + 58;

}  // namespace

DosDateTime toDosDateTime(int64_t seconds) {
    // The limits keep the year offset within 0 to 127, which fits its 7 bits.
    if (seconds < kFirstDosSecond)
        seconds = kFirstDosSecond;
    if (seconds > kLastDosSecond)
        seconds = kLastDosSecond;
    const time_t moment = static_cast<time_t>(seconds);
    struct tm fields;
    gmtime_r(&moment, &fields);
    DosDateTime value;
    // Odd seconds are lost: 31 is stored as 15 and read back as 30.
    value.time = static_cast<uint16_t>((fields.tm_hour << 11) | (fields.tm_min << 5) | (fields.tm_sec / 2));
    value.date = static_cast<uint16_t>(((fields.tm_year + 1900 - 1980) << 9) | ((fields.tm_mon + 1) << 5) | fields.tm_mday);
    return value;
}

int64_t fromDosDateTime(DosDateTime value) {
    const int64_t year = 1980 + (value.date >> 9);
    const int64_t month = (value.date >> 5) & 0x0F;
    const int64_t day = value.date & 0x1F;
    const int64_t hours = value.time >> 11;
    const int64_t minutes = (value.time >> 5) & 0x3F;
    const int64_t seconds = (value.time & 0x1F) * 2;
    // Month 0 or 13..15 and day 0 only come from damaged headers; keep them in range.
    const int64_t safeMonth = month < 1 ? 1 : (month > 12 ? 12 : month);
    const int64_t safeDay = day < 1 ? 1 : day;
    // Days are added to the first of the month, so a day past its end runs on: 31 February 2023
    // becomes 3 March.
    return (daysFromCivil(year, safeMonth, 1) + safeDay - 1) * 86400 + hours * 3600 + minutes * 60 + seconds;
}
