#pragma once
// Every reading of time in the programs goes through a Clock: the DOS time of day, the calendar
// time, the local date, the BIOS tick count. Busy-wait loops call Idle() once per pass.
//
// The clock also carries a scheduler: actions due at a point of the clock's own monotonic time line
// (microseconds since the clock was made). Due actions run on the program's thread, from inside
// Idle() and the readings, never from another thread. The simulated bench and the manager's time
// limits use it. On the virtual clock time moves only when it is read (a small step) or idled (up to
// the next scheduled action, at most one idle quantum), so runs are fast and repeatable; a wait that
// says what ends it (IdleUntilEvent, PollWait) goes over the passes that would change nothing in one
// step and lands where they would have ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>

namespace platform {

struct TimeOfDay {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};

struct LocalDateTime {
    int year = 1997;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int weekday = 3; // 0 = Sunday; derived from the date when a clock is made
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class Clock {
  public:
    using Action = std::function<void()>;
    using EventId = uint64_t;

    virtual ~Clock() = default;

    // DOS get time: hours, minutes, seconds, hundredths.
    virtual TimeOfDay timeOfDay() = 0;
    // Calendar time in whole seconds (the C library's time()).
    virtual int64_t calendarTime() = 0;
    virtual LocalDateTime localTime() = 0;
    // BIOS timer ticks since midnight, 18.2 a second (1573040 a day), restarting at midnight.
    virtual uint32_t biosTicks() = 0;
    // Monotonic microseconds since the clock was made.
    virtual int64_t nowUs() = 0;
    // One pass of a busy wait: runs due actions and idle hooks; the real clock yields the processor
    // for a short time, the virtual clock moves on to the next action (at most one idle quantum).
    virtual void Idle() = 0;
    // One pass of a wait that only an event can end (a key, a scheduled action), with no time-out
    // of its own: the virtual clock moves straight to the next scheduled action, so idle time costs
    // no wall time. Without one pending it is Idle().
    virtual void IdleUntilEvent() { Idle(); }
    virtual bool isVirtual() const = 0;
    // The local wall time in microseconds since 1970-01-01 00:00 local, read for a record of what
    // happened: it never moves the virtual clock and runs nothing, so noting a time changes no
    // figure the program measures.
    virtual int64_t noteLocalUs() { return calendarTime() * 1000000; }

    // What a polling wait reads, as the readings of the clock would give it at some point.
    struct Reading {
        TimeOfDay timeOfDay;
        int64_t calendarTime = 0;
    };
    // True while the wait goes on.
    using WaitTest = std::function<bool(const Reading&)>;
    // One pass of a wait whose own loop reads the clock readsPerPass times a pass and goes on while
    // still(the last reading of a pass) holds; it depends on nothing else that a pass without a
    // scheduled action could change. The virtual clock goes over the passes that would end neither
    // the wait nor come to an action, then makes one pass; the real clock makes one pass (Idle()).
    virtual void IdleWhile(const WaitTest& /*still*/, int /*readsPerPass*/) { Idle(); }
    // The same for a wait that goes on while its last reading of a pass (nowUs()) is before endUs.
    virtual void IdleUntil(int64_t /*endUs*/, int /*readsPerPass*/) { Idle(); }
    // Something a wait may look at changes at dueUs by itself, with no action (a drive model that
    // works out its state when asked): waits that go over passes stop short of it. Owner thread.
    virtual void noteChangeAt(int64_t /*dueUs*/) {}
    // Readings taken and actions run so far (all threads): a wait counts its passes' readings with
    // these (PollWait below).
    virtual uint64_t readingsTaken() const { return 0; }
    virtual uint64_t actionsRun() const { return 0; }

    // Scheduling. Thread-safe to call; actions always run on the thread that reads or idles.
    virtual EventId scheduleAt(int64_t dueUs, Action action) = 0;
    EventId scheduleAfter(int64_t delayUs, Action action) {
        return scheduleAt(nowUs() + delayUs, std::move(action));
    }
    virtual bool cancel(EventId id) = 0;
    // Runs on every Idle() (the terminal's refresh and input polling hang here).
    virtual void addIdleHook(std::function<void()> hook) = 0;
    // Descriptors that turn readable when something a busy wait waits for has happened (a SCSI
    // completion). collect appends them (none: nothing outstanding). The real clock's Idle() sleeps
    // in poll() on them, at most its usual pass, so it returns as soon as one is ready; the idle
    // hooks run after that sleep and take what is there. Other clocks need not wait on them.
    using WaitDescriptors = std::function<void(std::vector<pollfd>&)>;
    virtual void addWaitDescriptors(WaitDescriptors /*collect*/) {}
};

struct VirtualClockSettings {
    LocalDateTime start{1997, 6, 2, 1, 8, 30, 0};
    int64_t readStepUs = 1;       // time added by every reading
    int64_t idleQuantumUs = 1000; // longest step of one Idle() when nothing is scheduled sooner
};

std::unique_ptr<Clock> makeRealClock();
std::unique_ptr<Clock> makeVirtualClock(const VirtualClockSettings& settings = {});

// A polling wait's passes as the clock sees them: made before the wait's loop, it counts the
// readings of each pass, and once two passes in a row read the clock equally often with no action
// run meanwhile, the passes after them are taken to read as they did, so the virtual clock may go
// over them. A pass that ran an action, or read differently, is an ordinary Idle().
class PollWait {
  public:
    explicit PollWait(Clock& clock) : clock_(clock) { mark(); }
    void idleWhile(const Clock::WaitTest& still) {
        const int reads = passReads();
        if (reads >= 0) clock_.IdleWhile(still, reads); else clock_.Idle();
        mark();
    }
    void idleUntil(int64_t endUs) {
        const int reads = passReads();
        if (reads >= 0) clock_.IdleUntil(endUs, reads); else clock_.Idle();
        mark();
    }

  private:
    // The readings of this pass when it is like the one before, else -1.
    int passReads() {
        const uint64_t readings = clock_.readingsTaken() - readingsMark_;
        const bool clean = clock_.actionsRun() == actionsMark_ && readings < 64;
        const int reads = clean && int(readings) == lastReads_ ? int(readings) : -1;
        lastReads_ = clean ? int(readings) : -1;
        return reads;
    }
    void mark() {
        readingsMark_ = clock_.readingsTaken();
        actionsMark_ = clock_.actionsRun();
    }
    Clock& clock_;
    uint64_t readingsMark_ = 0, actionsMark_ = 0;
    int lastReads_ = -1;
};

// The stopwatch rule of the DOS programs: only seconds and hundredths count, and a wrap of the
// seconds adds one minute. 59.90 -> 0.10 gives 200.
int32_t stopwatchElapsedMs(const TimeOfDay& start, const TimeOfDay& now);

} // namespace platform
