/*
 * Checks the stopwatch arithmetic and the two kinds of clock behind one interface. A virtual clock
 * keeps a single time line in microseconds: a reading moves it by the read step, an idle by a
 * quantum or just up to the next scheduled action, and date, time of day, ticks and calendar time
 * are computed from it. Actions run when a reading or an idle reaches their time. Where a test
 * sets the read step to 0, readings leave the time alone and the expected times are exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"

namespace platform {
namespace {

TimeOfDay at(int h, int m, int s, int cs) {
    return TimeOfDay{uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(cs)};
}

TEST(Stopwatch, SecondsAndHundredthsOnly) {
    // Both times count within the minute only, and a negative difference gets 60 s added: 59.90 to
    // 0.10 gives 0.10 - 59.90 + 60 = 0.20 s. A span of a minute or more therefore loses its whole
    // minutes.
    struct Case {
        TimeOfDay start, now;
        int32_t ms;
    } cases[] = {
        {at(1, 8, 59, 90), at(1, 9, 0, 10), 200}, // the minute changed in between
        {at(1, 8, 30, 45), at(1, 8, 30, 45), 0},  // same hundredth
        {at(1, 8, 10, 0), at(1, 8, 12, 34), 2340}, {at(1, 8, 10, 50), at(1, 8, 11, 5), 550},
        {at(1, 8, 10, 0), at(2, 9, 10, 0), 0},    // minutes and hours are ignored
        {at(23, 59, 59, 95), at(0, 0, 0, 0), 50}, // over midnight
    };
    for (const Case& c : cases)
        EXPECT_EQ(stopwatchElapsedMs(c.start, c.now), c.ms)
            << int(c.start.second) << "." << int(c.start.hundredths) << " -> " << int(c.now.second) << "."
            << int(c.now.hundredths);
}

VirtualClockSettings startingAt(LocalDateTime start, int64_t readStepUs = 1, int64_t quantumUs = 1000) {
    VirtualClockSettings s;
    s.start = start;
    s.readStepUs = readStepUs;
    s.idleQuantumUs = quantumUs;
    return s;
}

TEST(VirtualClock, AllReadingsComeFromOneTimeLine) {
    auto clock = makeVirtualClock(startingAt({1997, 6, 2, 0, 12, 0, 0}, 0));
    const LocalDateTime t = clock->localTime();
    EXPECT_EQ(t.year, 1997);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.weekday, 1); // a Monday, whatever the settings said
    EXPECT_EQ(t.hour, 12);
    const TimeOfDay d = clock->timeOfDay();
    EXPECT_EQ(d.hour, 12);
    EXPECT_EQ(d.minute, 0);
    EXPECT_EQ(d.hundredths, 0);
    EXPECT_EQ(clock->biosTicks(), 786520u); // half of 1573040
    // The local time is counted as UTC: 10014.5 days since 1970, times 86400.
    EXPECT_EQ(clock->calendarTime(), 865252800);
}

TEST(VirtualClock, TicksAndDateRestartAtMidnight) {
    auto clock = makeVirtualClock(startingAt({1997, 12, 31, 0, 23, 59, 59}, 0, 10000));
    // 86399 of 86400 seconds at 1573040 ticks a day is 1573021.8, cut down to a whole tick. Half a
    // second past midnight gives 9.1, hence the 9 below.
    EXPECT_EQ(clock->biosTicks(), 1573021u);
    for (int i = 0; i < 150; ++i)
        clock->Idle(); // 1.5 s
    EXPECT_EQ(clock->biosTicks(), 9u);
    const TimeOfDay d = clock->timeOfDay();
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.second, 0);
    EXPECT_EQ(d.hundredths, 50);
    const LocalDateTime t = clock->localTime();
    EXPECT_EQ(t.year, 1998);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.weekday, 4);
}

TEST(VirtualClock, ReadingsAndIdleAdvanceBySettings) {
    auto clock = makeVirtualClock(startingAt({}, 3, 700));
    EXPECT_EQ(clock->nowUs(), 3);
    EXPECT_EQ(clock->nowUs(), 6);
    clock->Idle();
    // 6 from the two readings, 700 for the idle and 3 for this reading.
    EXPECT_EQ(clock->nowUs(), 709);
    EXPECT_TRUE(clock->isVirtual());
}

// A time noted for a record is the clock's local time and leaves the time line where it was.
TEST(VirtualClock, NotingTheTimeDoesNotMoveIt) {
    LocalDateTime start{1997, 6, 2, 1, 8, 30, 15};
    auto clock = makeVirtualClock(startingAt(start, 3, 700));
    bool ran = false;
    // Due at 4, between the first reading at 3 and the next one at 6: had a note moved the clock
    // by its 3 us step, the action would have run and the last reading would be later.
    clock->scheduleAt(4, [&ran] { ran = true; });
    EXPECT_EQ(clock->nowUs(), 3);
    const int64_t noted = clock->noteLocalUs();
    EXPECT_EQ(clock->noteLocalUs(), noted);
    // The note is in microseconds, so the remainder is the 3 us on the clock, and the whole
    // seconds modulo a day give the second of the day, 30615 for 08:30:15.
    EXPECT_EQ(noted % 1000000, 3);
    EXPECT_EQ(noted / 1000000 % 86400, (8 * 60 + 30) * 60 + 15);
    EXPECT_FALSE(ran); // nothing due runs from a note
    EXPECT_EQ(clock->nowUs(), 6);
}

TEST(VirtualClock, IdleStopsAtEachScheduledActionAndNeverJumpsPastOne) {
    auto clock = makeVirtualClock(startingAt({}, 0, 1000));
    std::vector<int64_t> ranAt;
    clock->scheduleAt(2500, [&] { ranAt.push_back(clock->nowUs()); });
    clock->scheduleAt(300, [&] { ranAt.push_back(clock->nowUs()); });
    clock->Idle(); // 300: sooner than a quantum
    ASSERT_EQ(ranAt, std::vector<int64_t>{300});
    clock->Idle(); // 1300
    clock->Idle(); // 2300
    EXPECT_EQ(ranAt.size(), 1u);
    clock->Idle(); // 2500 exactly, not 3300
    EXPECT_EQ(ranAt, (std::vector<int64_t>{300, 2500}));
    clock->Idle();
    EXPECT_EQ(clock->nowUs(), 3500);
}

// A wait for an event skips idle time in one step, never past an action; a busy wait keeps its
// quantum, so its time-out is met to the quantum however far away the next action is.
TEST(VirtualClock, WaitForAnEventGoesStraightToTheNextAction) {
    auto clock = makeVirtualClock(startingAt({}, 0, 1000));
    int hooks = 0;
    clock->addIdleHook([&] { ++hooks; });
    clock->IdleUntilEvent(); // nothing scheduled: one quantum
    EXPECT_EQ(clock->nowUs(), 1000);
    std::vector<int64_t> ranAt;
    clock->scheduleAt(999999000000, [&] { ranAt.push_back(clock->nowUs()); });
    // Scheduled second but due first: the wait has to go from 1000 to 5000, not to the far action.
    clock->scheduleAt(5000, [&] { ranAt.push_back(clock->nowUs()); });
    clock->IdleUntilEvent();
    EXPECT_EQ(ranAt, std::vector<int64_t>{5000});
    clock->Idle();
    EXPECT_EQ(clock->nowUs(), 6000) << "a busy wait still moves one quantum";
    clock->IdleUntilEvent();
    EXPECT_EQ(ranAt, (std::vector<int64_t>{5000, 999999000000}));
    EXPECT_EQ(hooks, 4);
}

TEST(VirtualClock, DueActionsRunInsideReadingsInOrder) {
    auto clock = makeVirtualClock(startingAt({}, 10));
    std::string log;
    clock->scheduleAt(20, [&] { log += "b"; });
    clock->scheduleAt(15, [&] { log += "a"; });
    clock->scheduleAt(20, [&] { log += "c"; }); // same time: order of scheduling
    const auto cancelled = clock->scheduleAt(18, [&] { log += "x"; });
    EXPECT_TRUE(clock->cancel(cancelled));
    EXPECT_FALSE(clock->cancel(cancelled));
    clock->nowUs(); // 10
    EXPECT_EQ(log, "");
    // This reading goes from 10 to 20 and passes both due times at once, so the actions run in
    // order of time, and timeOfDay() runs them just as nowUs() would.
    clock->timeOfDay(); // 20
    EXPECT_EQ(log, "abc");
}

TEST(VirtualClock, AnActionThatReadsOrIdlesDoesNotRunOthersInsideIt) {
    auto clock = makeVirtualClock(startingAt({}, 1, 100));
    std::string log;
    // The second action falls due at 20, while this one is still waiting until after 1010. Running
    // it there would log "[second]".
    clock->scheduleAt(10, [&] {
        log += "[";
        // A wait inside an action: time moves on, the later action waits for this one to end.
        const int64_t until = clock->nowUs() + 1000;
        while (clock->nowUs() < until)
            clock->Idle();
        log += "]";
    });
    clock->scheduleAt(20, [&] { log += "second"; });
    for (int i = 0; i < 3; ++i)
        clock->Idle();
    EXPECT_EQ(log, "[]second");
}

TEST(VirtualClock, ActionsScheduledFromAnotherThreadRunOnTheIdlingThread) {
    auto clock = makeVirtualClock(startingAt({}, 1, 1000));
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<int> onOtherThread{0};
    constexpr int kActions = 500;
    std::thread worker([&] {
        for (int i = 0; i < kActions; ++i) {
            clock->scheduleAfter(50, [&] {
                ++ran;
                if (std::this_thread::get_id() != mainThread) ++onOtherThread;
            });
        }
    });
    worker.join();
    // The join means all 500 actions are scheduled before the first idle. The bound on the loop
    // makes a lost action fail the test instead of hanging it.
    for (int i = 0; i < 2000 && ran < kActions; ++i)
        clock->Idle();
    EXPECT_EQ(ran, kActions);
    EXPECT_EQ(onOtherThread, 0);
}

TEST(VirtualClock, SameStepsGiveSameTimes) {
    auto run = [] {
        auto clock = makeVirtualClock();
        std::vector<int64_t> seen;
        clock->scheduleAfter(12345, [&] { seen.push_back(clock->nowUs()); });
        for (int i = 0; i < 20; ++i) {
            clock->Idle();
            seen.push_back(clock->biosTicks());
        }
        return seen;
    };
    EXPECT_EQ(run(), run());
}

TEST(Clock, IdleRunsHooks) {
    for (bool isVirtual : {true, false}) {
        auto clock = isVirtual ? makeVirtualClock() : makeRealClock();
        int hooks = 0;
        clock->addIdleHook([&] { ++hooks; });
        clock->Idle();
        clock->Idle();
        EXPECT_EQ(hooks, 2);
    }
}

TEST(RealClock, RunsDueActionsAndFollowsTheSystemCalendar) {
    auto clock = makeRealClock();
    EXPECT_FALSE(clock->isVirtual());
    bool ran = false;
    clock->scheduleAfter(0, [&] { ran = true; });
    clock->Idle();
    EXPECT_TRUE(ran);
    // The two readings of the system time can fall on either side of a second, so a difference of
    // 1 is allowed.
    const int64_t diff = clock->calendarTime() - static_cast<int64_t>(::time(nullptr));
    EXPECT_LE(diff < 0 ? -diff : diff, 1);
    const LocalDateTime t = clock->localTime();
    EXPECT_GE(t.year, 2000);
    EXPECT_LT(clock->biosTicks(), 1573040u);
}

} // namespace
} // namespace platform
