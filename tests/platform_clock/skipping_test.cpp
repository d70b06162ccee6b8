// Waits that go over idle passes on the virtual clock end, read and run actions exactly where the
// pass-by-pass wait would have; on the real clock they are still passes.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace platform {
namespace {

// Lazy: the wait looks at a state that changes at a time by itself (noted to the clock, no action).
enum class Kind { Stopwatch, Calendar, Until, Event, Lazy };

struct Case {
    const char* what;
    Kind kind;
    int64_t amount;              // ms of the stopwatch, seconds of the calendar, us until the end
    int readsPerPass;            // readings of one pass (the wait's own one last)
    int64_t readStepUs, quantumUs;
    std::vector<int64_t> actions; // due times after the start; each reads the clock, some schedule more
};

// Every reading a program and the actions make, as the clock gave it, and the passes made.
struct WaitRun {
    std::vector<int64_t> seen;
    int hooks = 0;
};

WaitRun runWait(const Case& c, bool skipping) {
    VirtualClockSettings settings;
    settings.start = LocalDateTime{1997, 6, 2, 23, 59, 58, 0}; // across midnight and a minute
    settings.readStepUs = c.readStepUs;
    settings.idleQuantumUs = c.quantumUs;
    auto clock = makeVirtualClock(settings);
    WaitRun run;
    clock->addIdleHook([&] { ++run.hooks; });
    bool done = false;
    const int64_t t0 = clock->nowUs();
    for (size_t i = 0; i < c.actions.size(); ++i)
        clock->scheduleAt(t0 + c.actions[i], [&, i] {
            run.seen.push_back(-clock->nowUs());
            // An action that leads to another one, as a command's end leads to the next step.
            if (i % 2 == 1) clock->scheduleAfter(1500, [&] { run.seen.push_back(-clock->nowUs()); });
            if (c.kind == Kind::Event && i + 1 == c.actions.size()) done = true;
        });
    const TimeOfDay start = clock->timeOfDay();
    const int64_t startSeconds = clock->calendarTime();
    const int64_t end = clock->nowUs() + c.amount;
    if (c.kind == Kind::Lazy) clock->noteChangeAt(end);
    PollWait wait(*clock);
    const Clock::WaitTest still = [&](const Clock::Reading& r) {
        if (c.kind == Kind::Lazy) return true; // what it waits for is not in the readings
        return c.kind == Kind::Stopwatch ? stopwatchElapsedMs(start, r.timeOfDay) <= c.amount
                                         : r.calendarTime <= startSeconds + c.amount;
    };
    for (int pass = 0; pass < 10000000; ++pass) {
        for (int i = 1; i < c.readsPerPass; ++i)
            clock->nowUs();
        bool goesOn = false;
        switch (c.kind) {
        case Kind::Stopwatch:
            goesOn = stopwatchElapsedMs(start, clock->timeOfDay()) <= c.amount;
            break;
        case Kind::Calendar:
            goesOn = clock->calendarTime() <= startSeconds + c.amount;
            break;
        case Kind::Until:
        case Kind::Lazy:
            goesOn = clock->nowUs() < end;
            break;
        case Kind::Event:
            goesOn = !done;
            break;
        }
        if (!goesOn) break;
        if (!skipping)
            clock->Idle();
        else if (c.kind == Kind::Until)
            wait.idleUntil(end);
        else if (c.kind == Kind::Event)
            clock->IdleUntilEvent();
        else
            wait.idleWhile(still);
    }
    run.seen.push_back(clock->nowUs());
    run.seen.push_back(clock->calendarTime());
    return run;
}

TEST(SkippingWaits, LandEveryReadingAndActionWherePassByPassWaitsDo) {
    const Case cases[] = {
        {"a short pause", Kind::Stopwatch, 7, 1, 1, 1000, {}},
        {"a pause of 0 ends at the first step", Kind::Stopwatch, 0, 1, 1, 1000, {}},
        {"a random pause with a command's end inside", Kind::Stopwatch, 249, 1, 1, 1000, {120000, 120001}},
        {"actions at the ends of idles and readings", Kind::Stopwatch, 500, 2, 1, 1000, {2002, 3003, 4004, 5005}},
        {"a long pause over the minute and midnight", Kind::Stopwatch, 4000, 1, 1, 1000, {1000, 2500000}},
        {"several readings a pass, a large step", Kind::Stopwatch, 300, 3, 7, 1000, {77777, 150000}},
        {"readings that take no time", Kind::Stopwatch, 120, 1, 0, 1000, {50000}},
        {"a quantum that does not divide the hundredth", Kind::Stopwatch, 260, 2, 1, 333, {10000, 99999}},
        {"the calendar's second", Kind::Calendar, 3, 2, 1, 1000, {1500000, 2999999}},
        {"until a time of the clock", Kind::Until, 503217, 1, 1, 1000, {250000, 251001}},
        {"until a time, several readings", Kind::Until, 100000, 3, 2, 1000, {}},
        {"a state that changes by itself", Kind::Lazy, 2345678, 2, 1, 1000, {1000000}},
        {"a request's end", Kind::Event, 0, 0, 1, 1000, {3000, 347123}},
        {"a request's end on a reading", Kind::Event, 0, 1, 1, 1000, {1001, 9009}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WaitRun stepped = runWait(c, false), skipped = runWait(c, true);
        EXPECT_EQ(skipped.seen, stepped.seen);
        EXPECT_GE(skipped.hooks, 1);
        EXPECT_LE(skipped.hooks, stepped.hooks);
    }
    // The point of it: a long pause is a few passes, not one a millisecond.
    const WaitRun pause = runWait(cases[4], true);
    EXPECT_LT(pause.hooks, 20);
}

TEST(SkippingWaits, NotWhenSomethingOutsideTheClockCanEndTheWait) {
    auto clock = makeVirtualClock();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    clock->addWaitDescriptors([&](std::vector<pollfd>& fds) { fds.push_back({pipeFds[0], POLLIN, 0}); });
    clock->scheduleAfter(30000000, [] {}); // a request's time limit
    const int64_t t0 = clock->nowUs();
    clock->IdleUntilEvent();
    PollWait wait(*clock);
    for (int i = 0; i < 3; ++i)
        wait.idleUntil(t0 + 20000000);
    // Each is one quantum: a device's completion may come in any of them.
    EXPECT_LE(clock->nowUs() - t0, 4 * 1000 + 10);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(SkippingWaits, OnTheRealClockEveryPassIsMade) {
    auto clock = makeRealClock();
    int hooks = 0;
    clock->addIdleHook([&] { ++hooks; });
    bool ran = false;
    clock->scheduleAfter(1000, [&] { ran = true; });
    const int64_t t0 = clock->nowUs();
    int passes = 0;
    PollWait wait(*clock);
    while (clock->nowUs() < t0 + 3000) {
        wait.idleUntil(t0 + 3000);
        ++passes;
    }
    EXPECT_TRUE(ran);
    EXPECT_GE(clock->nowUs() - t0, 3000);
    EXPECT_EQ(hooks, passes); // one Idle() each
    EXPECT_GE(passes, 1);
    const TimeOfDay start = clock->timeOfDay();
    passes = hooks = 0;
    const Clock::WaitTest still = [&](const Clock::Reading&) { return false; };
    while (stopwatchElapsedMs(start, clock->timeOfDay()) <= 0) {
        wait.idleWhile(still); // what it says is not looked at: the pass is made
        ++passes;
    }
    EXPECT_EQ(hooks, passes);
    EXPECT_GE(passes, 1);
}

} // namespace
} // namespace platform
