// The real clock: the system's wall clock in local time, a steady clock for the monotonic line.
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock/civil_time.h"
#include "platform/clock/scheduled_clock.h"

namespace platform {

namespace {

// A busy wait sleeps this long per pass, so that it does not burn a core; with a request out it
// sleeps in poll() on the request's descriptor instead and wakes as soon as it completes.
constexpr int64_t kIdleSleepUs = 300;
// How far ahead of the pass's start an action must be due for the pass to look again at its end.
constexpr int64_t kDueLookAheadUs = 10 * kIdleSleepUs;

class RealClock final : public ScheduledClock {
  public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}

    bool isVirtual() const override { return false; }

    void Idle() override {
        const bool owner = onOwnerThread();
        const int64_t now = advanceForReading();
        if (owner) runDue(now);
        int64_t sleepUs = kIdleSleepUs;
        if (const std::optional<int64_t> next = nextDue()) {
            const int64_t until = *next - now;
            if (until < sleepUs) sleepUs = until < 0 ? 0 : until;
        }
        // The hooks run after the sleep, so a completion that ended it is taken before Idle() returns.
        if (!waitOnDescriptors(sleepUs) && sleepUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        runIdleHooks();
        // The clock is read again only for an action that may be due by now; one further ahead (a
        // request's time limit, seconds away) is left to a later pass.
        if (!owner) return;
        if (const std::optional<int64_t> next = nextDue(); next && *next - now <= kDueLookAheadUs)
            runDue(advanceForReading());
    }

  protected:
    int64_t advanceForReading() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start_)
            .count();
    }
    int64_t peekUs() override { return advanceForReading(); }
    int64_t wallUsAt(int64_t) override {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
        const time_t seconds = static_cast<time_t>(us / kUsPerSecond);
        struct tm local {};
        localtime_r(&seconds, &local);
        return us + int64_t(local.tm_gmtoff) * kUsPerSecond;
    }
    int64_t calendarSecondsAt(int64_t) override { return static_cast<int64_t>(::time(nullptr)); }

  private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace

std::unique_ptr<Clock> makeRealClock() {
    return std::make_unique<RealClock>();
}

} // namespace platform
