// The two millisecond stopwatches on the time of day, and the delay built on the second one.
#include "atp/drive/request.h"

namespace atp {

int32_t Drive::CommandStopwatch(int selector) {
    if (selector == 0) {
        commandStart_ = clock_.timeOfDay();
        return 0;
    }
    if (selector == 1) return platform::stopwatchElapsedMs(commandStart_, clock_.timeOfDay());
    return -1;
}

int16_t Drive::DelayStopwatch(int selector) {
    if (selector == 0) {
        delayStart_ = clock_.timeOfDay();
        return 0;
    }
    if (selector == 1) return int16_t(platform::stopwatchElapsedMs(delayStart_, clock_.timeOfDay()));
    return -1;
}

int16_t Drive::DelayMs(int16_t ms) {
    DelayStopwatch(0);
    // The stopwatch is all the wait looks at: the virtual clock may go over the passes before it
    // shows more than ms.
    platform::PollWait wait(clock_);
    const platform::TimeOfDay start = delayStart_;
    const auto still = [start, ms](const platform::Clock::Reading& r) {
        return int16_t(platform::stopwatchElapsedMs(start, r.timeOfDay)) <= ms;
    };
    while (DelayStopwatch(1) <= ms)
        wait.idleWhile(still);
    return ms;
}

} // namespace atp
