#pragma once
// What the real and the virtual clock share: every reading derived from one local wall time line,
// the queue of scheduled actions and the idle hooks.
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"

namespace platform {

class ScheduledClock : public Clock {
  public:
    TimeOfDay timeOfDay() override;
    int64_t calendarTime() override;
    LocalDateTime localTime() override;
    uint32_t biosTicks() override;
    int64_t nowUs() override;
    int64_t noteLocalUs() override { return wallUsAt(peekUs()); }

    EventId scheduleAt(int64_t dueUs, Action action) override;
    bool cancel(EventId id) override;
    void addIdleHook(std::function<void()> hook) override;
    void addWaitDescriptors(WaitDescriptors collect) override;
    uint64_t readingsTaken() const override { return readings_.load(std::memory_order_relaxed); }
    uint64_t actionsRun() const override { return actionsRun_.load(std::memory_order_relaxed); }
    void noteChangeAt(int64_t dueUs) override;

  protected:
    ScheduledClock();
    // One reading: the clock's own monotonic microseconds (the virtual clock steps here).
    virtual int64_t advanceForReading() = 0;
    // The monotonic microseconds without a step (for noteLocalUs).
    virtual int64_t peekUs() = 0;
    // Local wall microseconds and calendar seconds at monotonic time nowUs.
    virtual int64_t wallUsAt(int64_t nowUs) = 0;
    virtual int64_t calendarSecondsAt(int64_t nowUs) = 0;

    std::optional<int64_t> nextDue();
    // Runs the actions due at or before nowUs, in order of their due time (then of scheduling).
    // Not re-entered: an action that reads the clock or idles does not start further actions.
    void runDue(int64_t nowUs);
    void runIdleHooks();
    // Waits up to boundUs for a wait descriptor to turn readable; false (and no wait) when there is
    // none to wait on. Owner thread only.
    bool waitOnDescriptors(int64_t boundUs);
    bool runningActions() const { return runningActions_; }
    // Something outside the clock (a SCSI device's descriptors) may end a wait: no pass is left out.
    bool outsideSources() const { return !waitSources_.empty(); }
    // The earliest noted change after nowUs (INT64_MAX: none); those up to nowUs are forgotten.
    int64_t nextChangeAfter(int64_t nowUs);
    bool onOwnerThread() const { return std::this_thread::get_id() == owner_; }

  private:
    int64_t read();
    // Called with mutex_ held whenever the queue changed.
    void noteQueueChanged() {
        nextDueCache_.store(queue_.empty() ? INT64_MAX : queue_.begin()->first.first, std::memory_order_release);
    }
    std::mutex mutex_;
    std::map<std::pair<int64_t, EventId>, Action> queue_;
    std::map<EventId, int64_t> dueOf_;
    EventId nextId_ = 1;
    std::vector<std::function<void()>> idleHooks_;
    // The hooks as the owner thread runs them, copied only when one was added.
    std::vector<std::function<void()>> hookSnapshot_;
    std::atomic<bool> hooksAdded_{false};
    std::vector<WaitDescriptors> waitSources_; // owner thread only
    std::vector<int64_t> changes_;             // noted changes, owner thread only
    std::vector<pollfd> waitFds_;
    // The earliest due time (INT64_MAX: none), so that a busy wait looks at the queue without a lock.
    std::atomic<int64_t> nextDueCache_{INT64_MAX};
    bool runningActions_ = false;
    bool runningHooks_ = false;
    std::atomic<uint64_t> readings_{0};
    std::atomic<uint64_t> actionsRun_{0};
    // Actions and hooks run only on the thread that made the clock (the program's thread); a
    // worker thread that reads the time never runs them.
    std::thread::id owner_;
};

} // namespace platform
