/*
 * Checks the drive's two stopwatches and its delay on the machine's virtual clock. Both
 * stopwatches work from the time of day in hundredths of a second, which sets the tolerances here
 * and makes the minute wrap matter.
 */
#include <gtest/gtest.h>

#include "atp/drive/request.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

class Stopwatch : public testing::Test {
  protected:
    int64_t msSince(int64_t startUs) { return (m.clock->nowUs() - startUs) / 1000; }
    atp_test::TestMachine m;
    atp::Screen screen{m.video, m.text, m.keyboard, nullptr};
    atp::Drive drive{m.dos, *m.clock, screen};
};

// Selector 0 starts a stopwatch, 1 reads it in milliseconds, and the other values tried are
// refused with -1.
TEST_F(Stopwatch, Selectors) {
    EXPECT_EQ(drive.CommandStopwatch(0), 0);
    EXPECT_EQ(drive.DelayStopwatch(0), 0);
    EXPECT_EQ(drive.CommandStopwatch(2), -1);
    EXPECT_EQ(drive.DelayStopwatch(-1), -1);
    EXPECT_EQ(drive.CommandStopwatch(1), 0); // read within the same hundredth
}

TEST_F(Stopwatch, DelayMsOnTheVirtualClock) {
    int64_t start = m.clock->nowUs();
    EXPECT_EQ(drive.DelayMs(3000), 3000);
    EXPECT_GE(msSince(start), 3000);
    EXPECT_LE(msSince(start), 3020);
    start = m.clock->nowUs();
    EXPECT_EQ(drive.DelayMs(0), 0); // returns after the first clock step
    EXPECT_GT(msSince(start), 0);
    EXPECT_LE(msSince(start), 20);
}

// DelayMs restarts its own stopwatch on each call, so the command stopwatch still counts 500 + 700
// = 1200 ms.
TEST_F(Stopwatch, TheTwoStopwatchesAreIndependent) {
    drive.CommandStopwatch(0);
    drive.DelayMs(500);
    drive.DelayMs(700);
    int32_t total = drive.CommandStopwatch(1);
    EXPECT_GE(total, 1200);
    EXPECT_LE(total, 1240);
}

TEST_F(Stopwatch, AcrossTheMinuteOnTheClock) {
    auto idleUntil = [&](int second, int hundredths) {
        for (;;) {
            platform::TimeOfDay t = m.clock->timeOfDay();
            if (t.second == second && t.hundredths >= hundredths) return;
            // Idling moves the virtual clock on; without it this loop would never end.
            m.clock->Idle();
        }
    };
    idleUntil(59, 90);
    drive.CommandStopwatch(0);
    idleUntil(0, 10);
    EXPECT_GE(drive.CommandStopwatch(1), 200);
    EXPECT_LE(drive.CommandStopwatch(1), 210);
}

TEST_F(Stopwatch, MinuteWrapRule) {
    // The rule the stopwatches apply to the time of day.
    EXPECT_EQ(platform::stopwatchElapsedMs({8, 30, 59, 90}, {8, 31, 0, 10}), 200);
    // Just seconds and hundredths count: 10.00 to 10.50 gives 500, although 120500 ms have passed.
    EXPECT_EQ(platform::stopwatchElapsedMs({8, 30, 10, 0}, {8, 32, 10, 50}), 500); // whole minutes lost
}

} // namespace
