/*
 * Turns each reading into a step on the subclass's time line and runs the actions that have come
 * due there. The readings all pass through read(), which counts, advances and then calls runDue().
 * Pending actions sit in queue_ by due time and in dueOf_ by id; both change together under
 * mutex_, followed by noteQueueChanged(), so that the lock-free looks at nextDueCache_ agree with
 * the queue.
 */
#include "platform/clock/scheduled_clock.h"

#include <algorithm>
#include <ctime>
#include <poll.h>

#include "platform/clock/civil_time.h"

namespace platform {

ScheduledClock::ScheduledClock() : owner_(std::this_thread::get_id()) {}

// The time returned is taken before the due actions run, so whatever time they use up shows only
// in the next reading.
int64_t ScheduledClock::read() {
    readings_.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = advanceForReading();
    if (onOwnerThread()) runDue(now);
    return now;
}

TimeOfDay ScheduledClock::timeOfDay() {
    return timeOfDayAt(wallUsAt(read()));
}
int64_t ScheduledClock::calendarTime() {
    return calendarSecondsAt(read());
}
LocalDateTime ScheduledClock::localTime() {
    return localDateTimeAt(wallUsAt(read()));
}
uint32_t ScheduledClock::biosTicks() {
    return biosTicksAt(wallUsAt(read()));
}
int64_t ScheduledClock::nowUs() {
    return read();
}

Clock::EventId ScheduledClock::scheduleAt(int64_t dueUs, Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    const EventId id = nextId_++;
    // Ids only grow, so two actions both due at 5000 with ids 3 and 4 sort, and run, in the order
    // they were scheduled.
    queue_.emplace(std::make_pair(dueUs, id), std::move(action));
    dueOf_.emplace(id, dueUs);
    noteQueueChanged();
    return id;
}

bool ScheduledClock::cancel(EventId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dueOf_.find(id);
    // An action that has started has already left dueOf_, so cancelling it then, or cancelling
    // twice, gives false.
    if (it == dueOf_.end()) return false;
    queue_.erase(std::make_pair(it->second, id));
    dueOf_.erase(it);
    noteQueueChanged();
    return true;
}

void ScheduledClock::addIdleHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    idleHooks_.push_back(std::move(hook));
    hooksAdded_.store(true, std::memory_order_release);
}

void ScheduledClock::addWaitDescriptors(WaitDescriptors collect) {
    waitSources_.push_back(std::move(collect));
}

bool ScheduledClock::waitOnDescriptors(int64_t boundUs) {
    if (waitSources_.empty() || !onOwnerThread()) return false;
    waitFds_.clear();
    for (const WaitDescriptors& collect : waitSources_)
        collect(waitFds_);
    if (waitFds_.empty()) return false;
    // poll() counts milliseconds; a shorter bound is met with ppoll's finer one.
    const int64_t us = boundUs < 0 ? 0 : boundUs;
    // A bound of 300 us becomes 0 s and 300000 ns.
    const timespec timeout{time_t(us / 1000000), long(us % 1000000) * 1000};
    ::ppoll(waitFds_.data(), nfds_t(waitFds_.size()), &timeout, nullptr);
    // True even when the bound ran out: the time has been waited, and the real clock's Idle() must
    // not sleep again.
    return true;
}

void ScheduledClock::noteChangeAt(int64_t dueUs) {
    if (onOwnerThread()) changes_.push_back(dueUs);
}

int64_t ScheduledClock::nextChangeAfter(int64_t nowUs) {
    std::erase_if(changes_, [nowUs](int64_t due) { return due <= nowUs; });
    int64_t next = INT64_MAX;
    for (int64_t due : changes_)
        next = std::min(next, due);
    return next;
}

std::optional<int64_t> ScheduledClock::nextDue() {
    const int64_t due = nextDueCache_.load(std::memory_order_acquire);
    if (due == INT64_MAX) return std::nullopt;
    return due;
}

void ScheduledClock::runDue(int64_t nowUs) {
    if (runningActions_ || nextDueCache_.load(std::memory_order_acquire) > nowUs) return;
    runningActions_ = true;
    for (;;) {
        Action action;
        {
            // The lock covers only taking the action off the queue. The action runs unlocked
            // because scheduleAt() and cancel() take the same non-recursive mutex; one it
            // schedules at or before nowUs is still run by this loop.
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > nowUs) break;
            auto it = queue_.begin();
            action = std::move(it->second);
            dueOf_.erase(it->first.second);
            queue_.erase(it);
            noteQueueChanged();
        }
        actionsRun_.fetch_add(1, std::memory_order_relaxed);
        if (action) action();
    }
    runningActions_ = false;
}

void ScheduledClock::runIdleHooks() {
    if (runningHooks_ || !onOwnerThread()) return;
    runningHooks_ = true;
    if (hooksAdded_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hooks run from this copy without the lock, so a hook may itself call addIdleHook().
        hookSnapshot_ = idleHooks_;
        hooksAdded_.store(false, std::memory_order_relaxed);
    }
    // A hook added by a hook runs from the next Idle() on.
    for (size_t i = 0, n = hookSnapshot_.size(); i < n; ++i)
        hookSnapshot_[i]();
    runningHooks_ = false;
}

} // namespace platform
