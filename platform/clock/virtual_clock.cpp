// The virtual clock: time moves only when read (one small step) or idled (to the next scheduled
// action, at most one idle quantum; a wait for an event only goes straight to the next action), so
// a run gives the same times every time. A wait that says what ends it goes over the passes that
// would change nothing at once, landing every reading where they would have put it.
#include <algorithm>
#include <atomic>

#include "platform/clock/civil_time.h"
#include "platform/clock/scheduled_clock.h"

namespace platform {

namespace {

class VirtualClock final : public ScheduledClock {
  public:
    explicit VirtualClock(const VirtualClockSettings& s)
        : startWallUs_(wallUsOf(s.start)), readStepUs_(s.readStepUs < 0 ? 0 : s.readStepUs),
          idleQuantumUs_(s.idleQuantumUs < 1 ? 1 : s.idleQuantumUs) {}

    bool isVirtual() const override { return true; }

    void Idle() override {
        const int64_t now = now_.load();
        const std::optional<int64_t> next = nextDue();
        int64_t target = now + idleQuantumUs_;
        // Never jump past a pending action; while actions run (an action that waits), time still
        // moves so that the wait ends.
        if (next && *next > now && *next < target) target = *next;
        if (next && *next <= now && !runningActions()) target = now;
        advanceTo(target);
        if (onOwnerThread()) runDue(now_.load());
        runIdleHooks();
    }

    // Whoever waits here measures nothing meanwhile: nothing between now and the next action needs
    // to be lived through. With nothing scheduled the next event comes from outside (a terminal),
    // and time goes on in quanta.
    void IdleUntilEvent() override {
        const int64_t now = now_.load();
        const std::optional<int64_t> next = nextDue();
        if (!next || *next <= now || !canSkip()) return Idle();
        advanceTo(*next);
        if (onOwnerThread()) runDue(now_.load());
        runIdleHooks();
    }

    // The passes after this one idle a quantum and then read the clock reads times: their last
    // readings fall at now + i * period. A pass is gone over while its last reading comes before the
    // next action (so neither its idle nor its readings reach one) and the wait still goes on there;
    // then the pass that ends the wait or meets the action is made as ever.
    void IdleWhile(const WaitTest& still, int reads) override {
        const int64_t now = now_.load();
        const std::optional<int64_t> next = nextDue();
        if (!canSkip() || (next && *next <= now)) return Idle();
        const int64_t period = idleQuantumUs_ + int64_t(reads) * readStepUs_;
        const int64_t limit = std::min(next ? *next : INT64_MAX, nextChangeAfter(now));
        // What a wait reads changes only with the hundredths: look at the first pass of each.
        const int64_t last = lastBefore(now, period, limit);
        int64_t passes = 0;
        for (int looks = 0; looks < kMaxLooks; ++looks) {
            const int64_t at = now + passes * period;
            const int64_t wall = wallUsAt(at);
            const int64_t change = at + (kUsPerHundredth - floorMod(wall, kUsPerHundredth));
            const int64_t first = passes + (change - at + period - 1) / period; // first pass reading there
            if (first > last) {
                passes = last;
                break;
            }
            if (!still(readingAt(now + first * period))) {
                passes = first - 1;
                break;
            }
            passes = first;
        }
        advanceTo(now + passes * period);
        Idle();
    }

    void IdleUntil(int64_t endUs, int reads) override {
        const int64_t now = now_.load();
        const std::optional<int64_t> next = nextDue();
        if (!canSkip() || (next && *next <= now)) return Idle();
        const int64_t period = idleQuantumUs_ + int64_t(reads) * readStepUs_;
        const int64_t limit = std::min({next ? *next : INT64_MAX, endUs, nextChangeAfter(now)});
        advanceTo(now + lastBefore(now, period, limit) * period);
        Idle();
    }

  protected:
    int64_t advanceForReading() override { return now_.fetch_add(readStepUs_) + readStepUs_; }
    int64_t peekUs() override { return now_.load(); }
    int64_t wallUsAt(int64_t nowUs) override { return startWallUs_ + nowUs; }
    // The start date counts as universal time, so runs do not depend on the machine's time zone.
    int64_t calendarSecondsAt(int64_t nowUs) override {
        const int64_t wall = wallUsAt(nowUs);
        return wall >= 0 ? wall / kUsPerSecond : -((-wall + kUsPerSecond - 1) / kUsPerSecond);
    }

  private:
    static constexpr int64_t kUsPerHundredth = 10000;
    // Hundredths looked at in one call (a minute of passes); a longer wait takes further calls.
    static constexpr int kMaxLooks = 6000;

    static int64_t floorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }
    // The most passes whose last readings (now + i * period) all come before limit.
    static int64_t lastBefore(int64_t now, int64_t period, int64_t limit) {
        if (limit <= now) return 0;
        const int64_t span = limit - now;
        if (span / period > kMaxPasses) return kMaxPasses;
        return (span - 1) / period;
    }
    static constexpr int64_t kMaxPasses = int64_t(1) << 40;

    Reading readingAt(int64_t at) {
        Reading r;
        r.timeOfDay = timeOfDayAt(wallUsAt(at));
        r.calendarTime = calendarSecondsAt(at);
        return r;
    }
    // Only the program's own thread skips, outside the actions, and only when nothing but the
    // clock's actions can end a wait.
    bool canSkip() const { return onOwnerThread() && !runningActions() && !outsideSources(); }

    void advanceTo(int64_t target) {
        int64_t now = now_.load();
        while (target > now && !now_.compare_exchange_weak(now, target)) {
        }
    }
    const int64_t startWallUs_;
    const int64_t readStepUs_;
    const int64_t idleQuantumUs_;
    std::atomic<int64_t> now_{0};
};

} // namespace

std::unique_ptr<Clock> makeVirtualClock(const VirtualClockSettings& settings) {
    return std::make_unique<VirtualClock>(settings);
}

} // namespace platform
