/*
 * Tests the scripted bus and the logging wrapper around it. In the first test a command takes the
 * next queued reply for its target before the standing one, and that reply decides whether
 * completion comes at once, after clock time or on release(). In the second, LoggingBus passes a
 * command and a reset to an inner TestBus and hands its text lines to a callback.
 */
#include "platform/bus/test_bus.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TestBus, ScriptedRepliesOnTheClockAndHeld) {
    auto clock = makeVirtualClock();
    TestBus bus(clock.get());
    TestBus::Reply standing;
    standing.data = {1, 2, 3};
    bus.addTarget(0, 6, standing);
    TestBus::Reply later;
    later.delayUs = 1000;
    bus.queueReply(0, 6, later);
    TestBus::Reply held;
    held.hold = true;
    bus.queueReply(0, 6, held);

    BusRequest r;
    r.target = 6;
    r.cdbLength = 6;
    r.direction = DataDirection::In;
    r.length = 8;
    int calls = 0;
    BusCompletion last;
    auto done = [&](const BusCompletion& c) {
        ++calls;
        last = c;
    };
    bus.execute(r, done); // on the clock
    EXPECT_EQ(calls, 0);
    while (calls == 0)
        clock->Idle();
    bus.execute(r, done); // held
    EXPECT_EQ(bus.heldCount(), 1u);
    EXPECT_TRUE(bus.release());
    EXPECT_EQ(calls, 2);
    bus.execute(r, done); // standing reply at once
    EXPECT_EQ(calls, 3);
    // The standing reply holds 3 bytes and the request asks for 8, so 8 - 3 = 5 remain as
    // residual.
    EXPECT_EQ(last.dataInLength, 3u);
    EXPECT_EQ(last.residual, 5u);
    r.target = 2;
    bus.execute(r, done);
    EXPECT_EQ(last.hostStatus, host_status::SelectionTimeout);
    // The command to the absent target 2 is recorded too, beside the three to target 6.
    EXPECT_EQ(bus.seen().size(), 4u);
}

} // namespace
} // namespace platform

#include "platform/bus/logging_bus.h"

namespace platform {
namespace {

TEST(LoggingBus, OneLinePerCommandAndCompletion) {
    TestBus inner;
    inner.addTarget(0, 6, [] {
        TestBus::Reply r;
        r.targetStatus = target_status::CheckCondition;
        r.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00};
        return r;
    }());
    std::vector<std::string> lines;
    LoggingBus bus(inner, [&](const std::string& line) { lines.push_back(line); });
    BusRequest r;
    r.target = 6;
    r.cdbLength = 6;
    int done = 0;
    bus.execute(r, [&](const BusCompletion& c) { done += c.targetStatus; });
    bus.reset(0, 6, [&](uint8_t) { ++done; });
    // Target status 2 from the command plus 1 from the reset makes 3, so both callbacks ran.
    EXPECT_EQ(done, 3);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "> 0:6:0 cdb 00 00 00 00 00 00 none 0");
    EXPECT_EQ(lines[1], "< 0:6:0 cdb 00 00 00 00 00 00 none 0: host 00 target 02 sense 2/3A/00 resid 0 0 us");
    EXPECT_EQ(lines[3], "< 0:6:0 reset: host 00");
}

} // namespace
} // namespace platform
