/*
 * Sends one request again and again to a scripted bus and checks which reply it gets. Queued
 * replies are used up first, in the order they were queued, then the standing one. A delayed reply
 * needs the clock to idle and a held one needs release().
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
    EXPECT_EQ(last.dataInLength, 3u);
    // The request has room for 8 bytes and the reply holds 3, so 5 are left over.
    EXPECT_EQ(last.residual, 5u);
    r.target = 2;
    bus.execute(r, done);
    EXPECT_EQ(last.hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(bus.seen().size(), 4u);
}

} // namespace
} // namespace platform
