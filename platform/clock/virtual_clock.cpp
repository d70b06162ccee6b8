// The virtual clock: time moves only when read (one small step) or idled (to the next scheduled
// action, at most one idle quantum; a wait for an event only goes straight to the next action), so
// a run gives the same times every time.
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
        if (!next || *next <= now || runningActions()) return Idle();
        advanceTo(*next);
        if (onOwnerThread()) runDue(now_.load());
        runIdleHooks();
    }

  protected:
    int64_t advanceForReading() override { return now_.fetch_add(readStepUs_) + readStepUs_; }
    int64_t wallUsAt(int64_t nowUs) override { return startWallUs_ + nowUs; }
    // The start date counts as universal time, so runs do not depend on the machine's time zone.
    int64_t calendarSecondsAt(int64_t nowUs) override {
        const int64_t wall = wallUsAt(nowUs);
        return wall >= 0 ? wall / kUsPerSecond : -((-wall + kUsPerSecond - 1) / kUsPerSecond);
    }

  private:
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
