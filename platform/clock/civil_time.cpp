/*
 * Converts between calendar fields and a count of days or microseconds since 1970-01-01, by
 * integer arithmetic alone. Both directions count the year from 1 March, which puts the leap day
 * at its end, and work in eras of 400 years, or 146097 days. A wall time is first split into whole
 * days and a rest that is never negative, so times before 1970 convert too.
 */
#include "platform/clock/civil_time.h"

namespace platform {

namespace {
// Rounds down where C++ division truncates: floorDiv(-1, 400) is 0 - 1 = -1, which leaves a year
// of the era of 399.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
} // namespace

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years).
int64_t daysFromCivil(int year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // March becomes 0 and February 11. (153 * mp + 2) / 5 is then the days before the month: 31
    // for April (mp 1).
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int weekdayOfDays(int64_t days) {
    // Adding 11 keeps the sum positive: day -1 gives (-1 + 11) % 7 = 3, a Wednesday.
    return static_cast<int>(((days % 7) + 11) % 7);
}

int64_t wallUsOf(const LocalDateTime& t) {
    return daysFromCivil(t.year, t.month, t.day) * kUsPerDay +
           (int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second) * kUsPerSecond;
}

LocalDateTime localDateTimeAt(int64_t wallUs) {
    const int64_t days = floorDiv(wallUs, kUsPerDay);
    const int64_t secOfDay = (wallUs - days * kUsPerDay) / kUsPerSecond;
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out leap days before dividing: the era's last day, 146096, gives 145999 / 365 = 399,
    // not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    LocalDateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.weekday = weekdayOfDays(days);
    t.hour = static_cast<int>(secOfDay / 3600);
    t.minute = static_cast<int>(secOfDay / 60 % 60);
    t.second = static_cast<int>(secOfDay % 60);
    return t;
}

TimeOfDay timeOfDayAt(int64_t wallUs) {
    const int64_t usOfDay = wallUs - floorDiv(wallUs, kUsPerDay) * kUsPerDay;
    const int64_t hundredths = usOfDay / 10000;
    TimeOfDay t;
    t.hour = static_cast<uint8_t>(hundredths / 360000);
    t.minute = static_cast<uint8_t>(hundredths / 6000 % 60);
    t.second = static_cast<uint8_t>(hundredths / 100 % 60);
    t.hundredths = static_cast<uint8_t>(hundredths % 100);
    return t;
}

uint32_t biosTicksAt(int64_t wallUs) {
    const int64_t usOfDay = wallUs - floorDiv(wallUs, kUsPerDay) * kUsPerDay;
    return static_cast<uint32_t>(usOfDay * kBiosTicksPerDay / kUsPerDay);
}

} // namespace platform
