// The KRZ47R's sense and readiness: power-on, insert, eject, bad commands.
#include <gtest/gtest.h>

#include "tests/sim/harness.h"

using namespace simtest;
using Sense = std::pair<int, int>;

// Each REQUEST SENSE takes one pending unit attention, in order: 0x29 for the reset, then 0x28 for
// the medium change. No medium (2/3A) is a state and not an event, so the fourth call reports it
// again, and TEST UNIT READY fails with the same code in its own sense bytes.
TEST(DriveSense, PowerOnGivesResetThenMediumChangedThenNoMedium) {
    Harness h;
    EXPECT_EQ(h.sense(), Sense(6, 0x29));
    EXPECT_EQ(h.sense(), Sense(6, 0x28));
    EXPECT_EQ(h.sense(), Sense(2, 0x3A));
    EXPECT_EQ(h.sense(), Sense(2, 0x3A));
    Reply tur = h.run(6, {0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(tur.status(), 2);
    EXPECT_EQ(tur.key(), 2);
    EXPECT_EQ(tur.asc(), 0x3A);
}

TEST(DriveSense, PowerOnWithoutMediumChangedFault) {
    sim::Krz47rFaults f;
    f.noMediumChangedAtPowerOn = true;
    Harness h(benchWith(sim::DiscKind::None, f));
    // The fault removes the second attention, so the no-medium state already shows on the second
    // call.
    EXPECT_EQ(h.sense(), Sense(6, 0x29));
    EXPECT_EQ(h.sense(), Sense(2, 0x3A));
}

TEST(DriveSense, UnitAttentionFailsOtherCommandsOnce) {
    Harness h;
    Reply r = h.run(6, {0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.status(), 2);
    EXPECT_EQ(r.key(), 6);
    EXPECT_EQ(r.asc(), 0x29);
    EXPECT_EQ(r.sense[0], 0x70);
    // Byte 7 counts the bytes that follow it: 8 + 18 gives the 26 bytes of the next line.
    EXPECT_EQ(r.sense[7], 18);
    EXPECT_EQ(r.completion.senseLength, 26);
    // INQUIRY is answered without reporting the attention.
    EXPECT_TRUE(h.run(6, {0x12, 0, 0, 0, 36, 0}, 36).good());
    // The failed command used up 0x29 and INQUIRY used up nothing, so 0x28 is next.
    EXPECT_EQ(h.sense(), Sense(6, 0x28));
}

TEST(DriveSense, InsertedDiscBecomesReadyAfterSpinUpAndToc) {
    Harness h;
    // With no disc settle() does not see 0/0 and runs all its 200 rounds, about 20 s of virtual
    // time; this clears the attentions before the insertion.
    h.settle();
    ASSERT_TRUE(h.bench->handleHotKey(0x4300)); // F9: the pressed reference disc
    const int64_t t0 = h.clock->nowUs();
    std::vector<Sense> seen;
    int64_t readyAt = 0;
    for (int i = 0; i < 100 && !readyAt; ++i) {
        Sense s = h.sense();
        // Repeated answers collapse into one entry, so the check is on the order of states and not
        // on the number of polls.
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        if (s == Sense(0, 0)) readyAt = h.clock->nowUs();
        h.waitMs(100);
    }
    EXPECT_EQ(seen, (std::vector<Sense>{{2, 0x04}, {6, 0x28}, {0, 0}}));
    // Tray in 850, spin-up at maximum speed 2100 and the TOC 800 (each with jitter).
    EXPECT_GT(readyAt - t0, 3500000);
    // The three times add up to 3750 ms; the window leaves room for jitter and the 100 ms between
    // polls.
    EXPECT_LT(readyAt - t0, 4100000);
    EXPECT_EQ(h.drive().disc(), sim::DiscKind::PressedReference);
}

TEST(DriveSense, NeverReadyFaultKeepsBecomingReady) {
    sim::Krz47rFaults f;
    f.neverReady = true;
    Harness h(benchWith(sim::DiscKind::None, f));
    h.settle();
    h.bench->handleHotKey(0x4400);
    // 30 s is well past the 4.1 s limit of a normal load, so 2/04 here is not a drive still
    // starting.
    h.waitMs(30000);
    EXPECT_EQ(h.sense(), Sense(2, 0x04));
}

TEST(DriveSense, EjectOpensTrayAndLeavesNoMedium) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    Reply ej = h.run(6, {0x1B, 0, 0, 0, 0x02, 0}, 255);
    ASSERT_TRUE(ej.good());
    // Spin-down at maximum speed (1500) and the tray (750), each within 3 %.
    EXPECT_GE(ej.ms(), 2180);
    // Together 2250 ms; 3 % of that is 67.5, giving 2182.5 to 2317.5, rounded outwards to the two
    // limits.
    EXPECT_LE(ej.ms(), 2320);
    EXPECT_TRUE(h.drive().trayOpen());
    EXPECT_EQ(h.sense(), Sense(2, 0x3A));
    // The eject button closes the tray again with the disc: it loads.
    h.bench->handleHotKey(0x8600);
    // Six seconds cover tray, spin-up and TOC, so the becoming-ready state is over and the
    // attention comes first.
    h.waitMs(6000);
    EXPECT_EQ(h.sense(), Sense(6, 0x28));
    EXPECT_EQ(h.sense(), Sense(0, 0));
}

TEST(DriveSense, EjectButtonOpensTheTrayOfALoadedDrive) {
    Harness h(benchWith(sim::DiscKind::BlankCdr));
    h.settle();
    h.bench->handleHotKey(0x8600);
    h.waitMs(3000);
    EXPECT_TRUE(h.drive().trayOpen());
    EXPECT_EQ(h.sense(), Sense(2, 0x3A));
    EXPECT_EQ(h.drive().takeDisc(), sim::DiscKind::BlankCdr);
}

TEST(DriveSense, BadCommandsAreRefused) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    // The disc must be ready and the attentions gone, or a command could fail for those reasons
    // and not for its own bad field.
    h.settle();
    struct Case {
        std::initializer_list<uint8_t> cdb;
        uint8_t asc;
    };
    const Case cases[] = {
        {{0xC5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20},                   // unknown opcode
        {{0x12, 0x01, 0x83, 0, 36, 0}, 0x24},                        // a VPD page it lacks
        {{0x1A, 0, 0x05, 0, 0xFF, 0}, 0x24},                         // unknown mode page
        {{0x43, 0, 0x02, 0, 0, 0, 0, 0, 0xFF, 0}, 0x24},             // TOC format 2
        {{0x28, 0, 0x00, 0x05, 0x14, 0x4A, 0, 0, 1, 0}, 0x21},       // beyond the lead-out
        {{0xD8, 0, 0, 0x03, 0xCF, 0xFC, 0, 0, 0, 3, 0x01, 0}, 0x24}, // subcode format 1
        {{0x3B, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 0x24},                // WRITE BUFFER mode 2
    };
    for (const Case& c : cases) {
        Reply r = h.run(6, c.cdb, 255);
        EXPECT_EQ(r.status(), 2) << std::hex << int(*c.cdb.begin());
        EXPECT_EQ(r.key(), 5) << std::hex << int(*c.cdb.begin());
        EXPECT_EQ(r.asc(), c.asc) << std::hex << int(*c.cdb.begin());
    }
    // A bad speed code in the parameter list.
    Reply r = h.out(6, {0x15, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0x31, 0x02, 0x07, 0});
    // 0x26 points at the parameter list, where byte 6 holds the speed code 7; 0x24 would point at
    // the command block.
    EXPECT_EQ(r.key(), 5);
    EXPECT_EQ(r.asc(), 0x26);
}

TEST(DriveSense, PoweredOffDriveTimesOutAndAnswersWithinFourSecondsOfPowerOn) {
    Harness h;
    h.drive().setPower(false);
    EXPECT_EQ(h.run(6, {0x00, 0, 0, 0, 0, 0}).host(), 0x11);
    h.drive().setPower(true);
    const int64_t t0 = h.clock->nowUs();
    int64_t answered = 0;
    while (!answered && h.clock->nowUs() - t0 < 10000000)
        if (h.run(6, {0x03, 0, 0, 0, 0xFF, 0}, 26).host() == 0) answered = h.clock->nowUs();
    ASSERT_NE(answered, 0);
    EXPECT_LT(answered - t0, 4000000);
    // The request that got the first answer already took 0x29.
    EXPECT_EQ(h.sense(), Sense(6, 0x28));
}

TEST(DriveSense, PowerCycleWithADiscInsideLoadsItAgain) {
    Harness h(benchWith(sim::DiscKind::PressedAudio));
    h.settle();
    h.drive().setPower(false);
    h.drive().setPower(true);
    h.waitMs(1500);
    std::vector<Sense> seen;
    for (int i = 0; i < 60; ++i) {
        Sense s = h.sense();
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        if (s == Sense(0, 0)) break;
        h.waitMs(100);
    }
    // 0x28 comes twice: once from power-on, and again when the disc has finished loading.
    EXPECT_EQ(seen, (std::vector<Sense>{{6, 0x29}, {6, 0x28}, {2, 0x04}, {6, 0x28}, {0, 0}}));
    EXPECT_EQ(h.drive().disc(), sim::DiscKind::PressedAudio);
}
