/*
 * Runs SCSI commands against simulated targets on a virtual clock and checks what the host side
 * gets back: host status, target data, sense and residual count. Most tests build a Harness, send
 * command blocks by target ID and inspect the Reply; one drives the bus directly so that the bench
 * can be destroyed in mid-command. A target's first TEST UNIT READY after power-on may only
 * collect a unit attention, so tests that need a ready disk or CD-ROM send one first.
 */
#include <gtest/gtest.h>

#include "tests/sim/harness.h"

using namespace simtest;

TEST(Bus, EmptyIdAndHostIdTimeOutOnSelection) {
    Harness h;
    // The default bench fills IDs 0, 3 and 6, and 7 is the host's own. The duration is virtual
    // time: 250000 us, or 250 ms.
    for (uint8_t id : {1, 2, 4, 5, 7}) {
        Reply r = h.run(id, {0x12, 0, 0, 0, 36, 0}, 36);
        EXPECT_EQ(r.host(), 0x11) << int(id);
        EXPECT_EQ(r.completion.durationUs, 250000);
    }
}

TEST(Bus, DefaultBenchShowsThreeKindsOfTarget) {
    Harness h;
    const std::pair<uint8_t, uint8_t> expected[] = {{0, 0x00}, {3, 0x05}, {6, 0x05}};
    for (auto [id, type] : expected) {
        // INQUIRY succeeds even though the power-on unit attention is still waiting, so no
        // settling is needed. Byte 0 of the answer is the device type.
        Reply r = h.run(id, {0x12, 0, 0, 0, 36, 0}, 36);
        ASSERT_TRUE(r.good()) << int(id);
        EXPECT_EQ(r.data.size(), 36u);
        EXPECT_EQ(r.data[0], type);
    }
    EXPECT_EQ(h.bench->bus().adapters().size(), 1u);
}

TEST(Bus, EveryTargetRecordsWhatItReceived) {
    Harness h;
    h.waitMs(5);
    h.run(6, {0x00, 0, 0, 0, 0, 0});
    h.run(6, {0x28, 0x08, 0, 0, 0x10, 0, 0, 0, 1, 0}, 2048);
    const auto& log = h.bench->received(6);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].cdb[0], 0x28);
    EXPECT_EQ(log[1].cdbLength, 10);
    // One block of 2048 bytes was asked for in CDB bytes 7 and 8.
    EXPECT_EQ(log[1].length, 2048u);
    EXPECT_EQ(log[1].direction, platform::DataDirection::In);
    EXPECT_GT(log[1].timeUs, log[0].timeUs);
    EXPECT_TRUE(h.bench->received(4).empty());
}

TEST(Bus, DiskReadsBackWhatWasWritten) {
    Harness h;
    h.run(0, {0x00, 0, 0, 0, 0, 0}); // power-on unit attention
    Reply cap = h.run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_TRUE(cap.good());
    // READ CAPACITY gives the block length in bytes 4 to 7, high byte first.
    EXPECT_EQ(cap.data[4] << 24 | cap.data[5] << 16 | cap.data[6] << 8 | cap.data[7], 512);
    std::vector<uint8_t> block(1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 3);
    // WRITE(10) has the address in bytes 2 to 5 and the count in 7 and 8; the READ(6) below has
    // them in bytes 1 to 3 and 4. Both must mean blocks 100 and 101, 1024 bytes in all.
    ASSERT_TRUE(h.out(0, {0x2A, 0, 0, 0, 0, 100, 0, 0, 2, 0}, block).good());
    Reply back = h.run(0, {0x08, 0, 0, 100, 2, 0}, 1024);
    ASSERT_TRUE(back.good());
    EXPECT_EQ(back.data, block);
}

TEST(Bus, ABenchGoneWithACommandInFlightLeavesNothingScheduled) {
    auto clock = platform::makeVirtualClock();
    bool called = false;
    {
        sim::BenchConfig config = sim::BenchConfig::serviceBench();
        // With this step and the command below, two kinds of event are outstanding when the block
        // ends.
        config.operatorSteps.push_back({5000, sim::OperatorStep::Action::Insert, sim::DiscKind::BlankCdr, 6});
        sim::SimBench bench(*clock, config);
        platform::BusRequest r;
        r.target = 6;
        r.cdbLength = 6;
        r.cdb = {0x1D, 0x04};
        bench.bus().execute(r, [&](const platform::BusCompletion&) { called = true; });
    }
    // Keeps the clock going after the bench is gone; a callback left behind would run against
    // destroyed objects.
    for (int i = 0; i < 20000; ++i)
        clock->Idle();
    EXPECT_FALSE(called);
}

TEST(Bus, CdromHoldsThePressedReferenceDisc) {
    Harness h;
    EXPECT_EQ(h.run(3, {0x00, 0, 0, 0, 0, 0}).key(), 6); // power-on
    EXPECT_TRUE(h.run(3, {0x00, 0, 0, 0, 0, 0}).good());
    Reply toc = h.run(3, {0x43, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
    ASSERT_TRUE(toc.good());
    // A 4-byte header and two 8-byte entries, for track 1 and the lead-out: 4 + 2 * 8 = 20.
    EXPECT_EQ(toc.data.size(), 20u);
    EXPECT_EQ(toc.data[2], 1);
    EXPECT_EQ(toc.data[3], 1);
    Reply r = h.run(3, {0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 1, 0}, 2048);
    ASSERT_TRUE(r.good());
    // A sector of this disc starts with its block address plus one, low byte first: address 0x0100
    // is 256, so 257.
    EXPECT_EQ(r.data[0] | r.data[1] << 8 | r.data[2] << 16, 257);
    EXPECT_EQ(h.run(3, {0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 255).asc(), 0x20);
}

TEST(Bus, PoweredOffTargetsOfTheBenchFileTimeOut) {
    sim::BenchConfig config = sim::BenchConfig::serviceBench();
    config.targets[0]->disk.powered = false;
    config.targets[3]->cdrom.powered = false;
    config.targets[6]->drive.powered = false;
    Harness h(config);
    for (uint8_t id : {0, 3, 6})
        EXPECT_EQ(h.run(id, {0x12, 0, 0, 0, 36, 0}, 36).host(), 0x11) << int(id);
    EXPECT_TRUE(h.bench->received(6).empty());
}

// Both cases end with the same host status, so the amount of data tells them apart: 20 bytes
// against none.
TEST(Bus, OverrunsAndDirectionMismatchesAreDataOverUnderrun) {
    Harness h;
    h.settle();
    // INQUIRY into a 20-byte buffer: 20 bytes move, the rest is an overrun.
    Reply small = h.run(6, {0x12, 0, 0, 0, 96, 0}, 20);
    EXPECT_EQ(small.host(), 0x12);
    EXPECT_EQ(small.data.size(), 20u);
    // A data-in command posted as data out moves nothing.
    std::vector<uint8_t> junk(36);
    Reply wrong = h.out(6, {0x12, 0, 0, 0, 36, 0}, junk);
    EXPECT_EQ(wrong.host(), 0x12);
    EXPECT_TRUE(wrong.data.empty());
}

// The residual is the part of the buffer that the target did not take: 512 - 512 = 0 after a
// write, the full 512 when nothing was accepted.
TEST(Bus, DataOutCountsWhatTheTargetTook) {
    Harness h;
    h.run(0, {0x00, 0, 0, 0, 0, 0}); // power-on unit attention
    const std::vector<uint8_t> block(512, 0x5A);
    EXPECT_EQ(h.out(0, {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}, block).completion.residual, 0u) << "written";
    EXPECT_EQ(h.out(2, {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}, block).completion.residual, 512u) << "no target";
    EXPECT_EQ(h.out(0, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, block).completion.residual, 512u) << "unknown opcode";
    // Half of what the CDB asks for: refused before the data phase.
    EXPECT_EQ(h.out(0, {0x2A, 0, 0, 0, 0, 7, 0, 0, 2, 0}, block).completion.residual, 512u) << "refused";
}
