/*
 * Gives the milliseconds between two times of day from seconds and hundredths alone, so whole
 * minutes in between are lost.
 */
#include "platform/clock/clock.h"

namespace platform {

int32_t stopwatchElapsedMs(const TimeOfDay& start, const TimeOfDay& now) {
    int32_t elapsed = 1000 * (int32_t(now.second) - int32_t(start.second)) +
                      10 * (int32_t(now.hundredths) - int32_t(start.hundredths));
    if (now.second < start.second) elapsed += 60 * 1000;
    return elapsed;
}

} // namespace platform
