// Faults a bench file can give: bus faults, medium and sector faults, slow mechanics, self test.
#include <gtest/gtest.h>

#include "tests/sim/harness.h"

using namespace simtest;

namespace {
// Reads one 2048-byte block. The address goes into CDB bytes 2 to 5, high byte first: 269999 is
// 0x00041EAF, sent as 00 04 1E AF. The 0x08 in byte 1 is the FUA bit, which asks for the medium
// rather than the cache.
Reply read10(Harness& h, uint32_t lba) {
    return h.run(
        6, {0x28, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0},
        2048);
}
} // namespace

TEST(Faults, BusFaultsHitTheirCommands) {
    sim::BenchConfig config = benchWith(sim::DiscKind::PressedReference);
    // Each entry gives the kind, the opcode it waits for and how many times it strikes. Once its
    // count is used up, the same command works again.
    config.targets[6]->busFaults = {{sim::BusFault::Kind::Busy, 0x00, 2},
                                  {sim::BusFault::Kind::PhaseFailure, 0x25, 1},
                                  {sim::BusFault::Kind::NeverCompletes, 0x2B, 1}};
    Harness h(config);
    // Settling must not use up the faults: both BUSY answers are still due afterwards.
    h.settle();
    EXPECT_EQ(h.run(6, {0x00, 0, 0, 0, 0, 0}).status(), 0x08);
    EXPECT_EQ(h.run(6, {0x00, 0, 0, 0, 0, 0}).status(), 0x08);
    EXPECT_TRUE(h.run(6, {0x00, 0, 0, 0, 0, 0}).good());
    EXPECT_EQ(h.run(6, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).host(), 0x14);
    EXPECT_TRUE(h.run(6, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).good());
    // A request that never completes: nothing arrives however long the clock runs.
    platform::BusRequest r;
    r.target = 6;
    r.cdbLength = 10;
    r.cdb = {0x2B};
    bool done = false;
    // Posted straight to the bus with a flag of its own, because no completion will come to wait
    // for.
    h.bench->bus().execute(r, [&](const platform::BusCompletion&) { done = true; });
    h.waitMs(120000);
    EXPECT_FALSE(done);
    EXPECT_EQ(h.bench->simBus().inFlight(), 1u);
    // A reset of the target drops it; the drive answers again.
    bool reset = false;
    h.bench->bus().reset(0, 6, [&](uint8_t) { reset = true; });
    h.waitMs(10);
    EXPECT_TRUE(reset);
    // Dropping a request does not call its callback, so whoever posted it learns of the end only
    // through the reset.
    EXPECT_FALSE(done);
    EXPECT_EQ(h.bench->simBus().inFlight(), 0u);
    // The reset leaves a unit attention with ASC 29h. Reading it here clears it, so the command
    // below can succeed.
    EXPECT_EQ(h.sense(), std::make_pair(6, 0x29));
    EXPECT_TRUE(h.run(6, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
}

TEST(Faults, MediumErrorsAndBadSectors) {
    sim::BenchConfig config = benchWith(sim::DiscKind::PressedReference);
    // A reference into config, so the bad sectors must be entered before the Harness is built from
    // it.
    sim::DiscProfile& p = config.targets[6]->drive.discProfiles[sim::DiscKind::PressedReference];
    p.mediumErrors = {269999};
    p.badSums = {67500};
    p.badAddresses = {157500};
    Harness h(config);
    h.settle();
    Reply bad = read10(h, 269999);
    EXPECT_EQ(bad.key(), 3);
    EXPECT_EQ(bad.asc(), 0x11);
    // 0x70 with the top bit set, which marks bytes 3 to 6 as holding the failing block address.
    EXPECT_EQ(bad.sense[0], 0xF0); // information valid
    EXPECT_EQ(bad.sense[3] << 24 | bad.sense[4] << 16 | bad.sense[5] << 8 | bad.sense[6], 269999);
    // This read succeeds; the damage shows only in the content. The first 1023 little-endian words
    // are added up and the low 16 bits compared with the last word, at bytes 2046 and 2047. The
    // sum stays below 1023 * 65536, so 32 bits cannot overflow.
    Reply sum = read10(h, 67500);
    ASSERT_TRUE(sum.good());
    uint32_t s = 0;
    for (int k = 0; k < 1023; ++k)
        s += sum.data[2 * k] | sum.data[2 * k + 1] << 8;
    EXPECT_NE(s & 0xFFFF, uint32_t(sum.data[2046] | sum.data[2047] << 8));
    Reply address = read10(h, 157500);
    ASSERT_TRUE(address.good());
    // A good sector would start with its address plus one, here 157501.
    EXPECT_NE(address.data[0] | address.data[1] << 8 | address.data[2] << 16, 157501);
}

// Runs the same commands in the same order on a normal and a slowed drive and compares the times.
// The added milliseconds are, in order, for seek, spin-up, spin-down and tray, as the checks at
// the end show. Only a lower bound is tested, with an allowance for jitter.
TEST(Faults, SlowMechanicsAddTheirTime) {
    sim::Krz47rFaults slow;
    slow.slow = {400, 1000, 800, 600};
    Harness fast(benchWith(sim::DiscKind::PressedReference));
    Harness late(benchWith(sim::DiscKind::PressedReference, slow));
    int64_t ms[2][4];
    Harness* hs[2] = {&fast, &late};
    for (int i = 0; i < 2; ++i) {
        Harness& h = *hs[i];
        h.settle();
        ms[i][0] = h.run(6, {0x1B, 0, 0, 0, 0, 0}, 255).ms();
        ms[i][1] = h.run(6, {0x1B, 0, 0, 0, 1, 0}, 255).ms();
        // Not timed: it brings the head to block 0, so that the timed read next to it has a long
        // way to go on both drives.
        read10(h, 0);
        ms[i][2] = read10(h, 269999).ms();
        ms[i][3] = h.run(6, {0x1B, 0, 0, 0, 2, 0}, 255).ms();
    }
    EXPECT_GE(ms[1][0] - ms[0][0], 800 - 100);       // spin-down (jitter of 3 % either way)
    EXPECT_GE(ms[1][1] - ms[0][1], 1000 - 130);      // spin-up
    EXPECT_GE(ms[1][2] - ms[0][2], 400 - 300);       // seek (with latency jitter)
    // The disc is still spinning, so the eject includes a spin-down: 600 + 800 - 150 asks for at
    // least 1250 ms more.
    EXPECT_GE(ms[1][3] - ms[0][3], 600 + 800 - 150); // eject: spin-down and tray
}

TEST(Faults, SelfTestPassesOnAHealthyDriveAndFailsOnCue) {
    Harness good;
    good.settle();
    Reply r = good.run(6, {0x1D, 0x04, 0, 0, 0, 0}, 255);
    EXPECT_TRUE(r.good());
    // An exact match is possible because the time is virtual and the self test has no jitter.
    EXPECT_EQ(r.ms(), 1500);
    sim::Krz47rFaults f;
    f.selfTestFails = true;
    Harness bad(benchWith(sim::DiscKind::None, f));
    bad.settle();
    EXPECT_EQ(bad.run(6, {0x1D, 0x04, 0, 0, 0, 0}, 255).key(), 4);
}

TEST(Faults, PowerLostDuringACommandEndsItWithBusFree) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    platform::BusRequest r;
    r.target = 6;
    r.cdbLength = 6;
    r.cdb = {0x1D, 0x04};
    // A start value that differs from the expected 0x13, so the check also proves that the
    // callback ran.
    uint8_t host = 0xFF;
    h.bench->bus().execute(r, [&](const platform::BusCompletion& c) { host = c.hostStatus; });
    h.waitMs(100);
    // The self test takes 1500 ms, so after 100 ms the command is still under way.
    h.drive().setPower(false);
    h.waitMs(2000);
    EXPECT_EQ(host, 0x13);
}

// Four faults on one drive, each narrowed in another way: by position, by interval, by mode page
// and by time. Each counts only commands with its own opcode, so the four TEST UNIT READYs do not
// shift the count for 0x25.
TEST(Faults, BusFaultsByPositionPageAndTime) {
    sim::BenchConfig config = benchWith(sim::DiscKind::PressedReference);
    sim::BusFault second{sim::BusFault::Kind::Busy, 0x00};
    second.nth = 2;
    second.count = 1;
    sim::BusFault everyThird{sim::BusFault::Kind::Busy, 0x25};
    everyThird.every = 3;
    sim::BusFault page23{sim::BusFault::Kind::PhaseFailure, 0x1A};
    page23.page = 0x23;
    sim::BusFault late{sim::BusFault::Kind::Busy, 0x2B};
    late.afterMs = 60000;
    config.targets[6]->busFaults = {second, everyThird, page23, late};
    Harness h(config);
    h.settle();
    std::vector<int> tur, capacity;
    for (int i = 0; i < 4; ++i)
        tur.push_back(h.run(6, {0x00, 0, 0, 0, 0, 0}).status());
    for (int i = 0; i < 6; ++i)
        capacity.push_back(h.run(6, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).status());
    EXPECT_EQ(tur, (std::vector<int>{0, 8, 0, 0}));
    // With every = 3, the third and the sixth command are hit.
    EXPECT_EQ(capacity, (std::vector<int>{0, 0, 8, 0, 0, 8}));
    // The page is in CDB byte 2: 0x31 passes, while 0x23 with the same opcode is struck.
    EXPECT_TRUE(h.run(6, {0x1A, 0, 0x31, 0, 255, 0}, 255).good());
    EXPECT_EQ(h.run(6, {0x1A, 0, 0x23, 0, 255, 0}, 255).host(), 0x14);
    EXPECT_TRUE(h.run(6, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
    h.waitMs(60000);
    EXPECT_EQ(h.run(6, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status(), 8);
}

// A fault strikes where its kind does on a bus: BUSY instead of the command and a hang after the
// command phase leave the drive as it was; a phase sequence failure after the data phase leaves the
// command carried out. Each case: the command, what the drive shows after it with and without
// having carried it out.
TEST(Faults, BusFaultsStrikeBeforeOrAfterTheCommandIsCarriedOut) {
    using Kind = sim::BusFault::Kind;
    // A mode parameter list: four header bytes, then page 0x31 with length 2 and its two data
    // bytes. It is declared outside the loop because the request holds only a pointer to it.
    const std::vector<uint8_t> slowest{0, 0, 0, 0, 0x31, 0x02, 0x00, 0};
    struct Case {
        const char* what;
        Kind kind;
        uint8_t opcode;
        bool carriedOut;
    };
    // A hang is not paired with opcode 0x00: the reset that ends it raises ASC 29h itself, so the
    // next sense could not tell whether the old one had been taken.
    const Case cases[] = {
        {"busy eject", Kind::Busy, 0x1B, false},
        {"busy speed page", Kind::Busy, 0x15, false},
        {"busy unit attention", Kind::Busy, 0x00, false},
        {"hung eject", Kind::NeverCompletes, 0x1B, false},
        {"hung speed page", Kind::NeverCompletes, 0x15, false},
        {"phase-failed eject", Kind::PhaseFailure, 0x1B, true},
        {"phase-failed speed page", Kind::PhaseFailure, 0x15, true},
        {"phase-failed unit attention", Kind::PhaseFailure, 0x00, true},
    };
    for (const Case& c : cases) {
        sim::BenchConfig config = benchWith(sim::DiscKind::PressedReference);
        sim::BusFault fault{c.kind, c.opcode};
        fault.count = 1;
        config.targets[6]->busFaults = {fault};
        Harness h(config);
        // Settling would use up the power-on unit attention that the 0x00 cases look for.
        if (c.opcode != 0x00) h.settle();
        platform::BusRequest r;
        r.target = 6;
        r.cdbLength = 6;
        // Room for sense is offered, yet none may arrive below: a struck command reports no sense,
        // even where the drive gave up its unit attention.
        r.senseLength = 26;
        if (c.opcode == 0x1B) r.cdb = {0x1B, 0, 0, 0, 0x02, 0};
        if (c.opcode == 0x15) {
            r.cdb = {0x15, 0, 0, 0, 8, 0};
            r.length = 8;
            r.direction = platform::DataDirection::Out;
            r.dataOut = slowest.data();
        }
        bool done = false;
        platform::BusCompletion got;
        h.bench->bus().execute(r, [&](const platform::BusCompletion& completion) {
            got = completion;
            done = true;
        });
        h.waitMs(5000);
        if (c.kind == Kind::NeverCompletes) {
            EXPECT_FALSE(done) << c.what;
            // Clears the hung command off the bus before the drive is examined.
            h.bench->bus().reset(0, 6, [](uint8_t) {});
            h.waitMs(10);
        } else {
            ASSERT_TRUE(done) << c.what;
            // BUSY appears in the target status and the phase failure in the host status; the
            // other field stays zero in each case.
            EXPECT_EQ(got.targetStatus, c.kind == Kind::Busy ? 0x08 : 0x00) << c.what;
            EXPECT_EQ(got.hostStatus, c.kind == Kind::PhaseFailure ? 0x14 : 0x00) << c.what;
            EXPECT_EQ(got.senseLength, 0) << c.what;
        }
        EXPECT_EQ(h.bench->received(6).back().cdb[0], c.opcode) << c.what << ": the drive received it";
        if (c.opcode == 0x1B) {
            EXPECT_EQ(h.drive().trayOpen(), c.carriedOut) << c.what;
        } else if (c.opcode == 0x15) {
            // The page written asks for factor 1, while 4 is what the drive had before.
            EXPECT_EQ(h.drive().speedFactor(), c.carriedOut ? 1 : 4) << c.what;
        } else {
            // The power-on reset (29h) is still there for the next command, or it was taken and
            // the medium change (28h) comes next.
            const Reply next = h.run(6, {0x00, 0, 0, 0, 0, 0});
            EXPECT_EQ(next.key(), 6) << c.what;
            EXPECT_EQ(next.asc(), c.carriedOut ? 0x28 : 0x29) << c.what;
        }
    }
}
