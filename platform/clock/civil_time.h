#pragma once
// Date arithmetic on local time seen as a plain count of microseconds since 1970-01-01 00:00 (no
// time zone, no leap seconds): the one time line every reading of a clock is derived from.
#include <cstdint>

#include "platform/clock/clock.h"

namespace platform {

inline constexpr int64_t kUsPerSecond = 1000000;
inline constexpr int64_t kUsPerDay = 86400 * kUsPerSecond;
// The BIOS counts 1573040 ticks (about 18.2 a second) in a day.
inline constexpr int64_t kBiosTicksPerDay = 1573040;

int64_t daysFromCivil(int year, int month, int day);
// Weekday of a day count since 1970-01-01 (a Thursday); 0 = Sunday.
int weekdayOfDays(int64_t days);
// Local wall microseconds of a date and time (fields taken as they are, not normalised).
int64_t wallUsOf(const LocalDateTime& t);

LocalDateTime localDateTimeAt(int64_t wallUs);
TimeOfDay timeOfDayAt(int64_t wallUs);
uint32_t biosTicksAt(int64_t wallUs);

} // namespace platform
