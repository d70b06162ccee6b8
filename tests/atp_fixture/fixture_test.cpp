/*
 * Checks the Fixture that loads, clamps and clears discs through output and input lines at ports
 * 0x300 to 0x303. Mechanics closes the loop: each port write updates its output bytes and latches,
 * then recomputes the inputs the Fixture waits on. Tests of refusals and timeouts detach it and
 * set input bits by hand. FixtureInit must find the hardware before the other motions do anything.
 */
#include <gtest/gtest.h>

#include "atp/fixture/fixture.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using atp::Bit;
using atp_test::ScriptedPorts;

constexpr uint16_t P0 = 0x300, P2 = 0x302, P3 = 0x303;

// A fixture whose input lines answer its output lines the way the mechanics do. `disc` is the
// disc sensor (a disc on the tray); the picker takes it off unless `stuck`.
struct Mechanics {
    uint8_t out[4] = {};
    bool disc = false;
    bool stuck = false;
    bool handlerDown = false; // 0x302.5, latched by 0x302.4
    bool trayCleared = true;  // 0x302.6, latched by 0x302.3
    bool picked = false;      // 0x303.0, latched by the pick pulse

    // The inputs are computed once before any write, because FixtureInit probes them first. The
    // callback captures this object, so it must outlive the last port write.
    void attach(ScriptedPorts& ports) {
        update(ports);
        ports.onWrite = [this](ScriptedPorts& p, uint16_t port, uint8_t value) {
            out[(port - 0x300) & 3] = value;
            // A latch stays set after its line drops, which lets the Fixture send a short pulse
            // and then wait for the answer.
            if (port == P2 && (value & Bit(4))) handlerDown = true;
            if (port == P2 && (value & Bit(3))) trayCleared = true;
            if (port == P3 && (value & Bit(0))) {
                picked = true;
                if (!stuck) disc = false;
            }
            // This must follow the latches, or the next read would still see the old position.
            update(p);
        };
    }
    void update(ScriptedPorts& p) {
        auto o = [this](uint16_t port, int bit) { return (out[(port - 0x300) & 3] >> bit) & 1; };
        // Each line is answered on another bit: output 3 on input 4, output 2 on input 5, output 1
        // on input 6. Bit 3 is held at 1, the released state a clamp needs to start.
        p.in[0] = uint8_t((o(P0, 0) << 3) | (o(P0, 3) << 4) | (o(P0, 2) << 5) | (o(P0, 1) << 6) | Bit(3));
        p.in[2] = uint8_t((!o(P2, 0)) | (o(P2, 0) << 1) | ((!o(P2, 1)) << 2) | (o(P2, 1) << 3) |
                          ((!o(P2, 2)) << 4) | (handlerDown << 5) | (trayCleared << 6) | (o(P2, 5) << 7));
        // The disc sensor is bit 5; a stuck one stays at 1 even after a pick.
        p.in[3] = uint8_t(picked | (o(P2, 6) << 1) | Bit(2) | (o(P2, 7) << 3) | ((disc || stuck) << 5) |
                          (o(P3, 1) << 6));
    }
};

class FixtureTest : public testing::Test {
  protected:
    // Whole seconds, cut off: 10.9 s counts as 10.
    int secondsSince(int64_t startUs) { return int((m.clock->nowUs() - startUs) / 1000000); }
    std::vector<std::pair<uint16_t, uint8_t>> writesTo(uint16_t port) {
        std::vector<std::pair<uint16_t, uint8_t>> w;
        for (const auto& x : m.ports.writes)
            if (x.first == port) w.push_back(x);
        return w;
    }
    atp_test::TestMachine m;
    atp::Screen screen{m.video, m.text, m.keyboard, nullptr};
    atp::Drive drive{m.dos, *m.clock, screen};
    atp::Fixture f{m.ports, *m.clock, drive};
};

TEST_F(FixtureTest, NoCardMeansNoFixture) {
    EXPECT_EQ(f.FixtureInit(), 0);
    EXPECT_FALSE(f.FixtureEnabled);
    // The count is taken after the first FixtureInit. That it stays the same shows that the second
    // FixtureInit does not probe again and that the motions return without touching a port.
    const int reads = m.ports.reads;
    EXPECT_EQ(f.FixtureButtons(), 0);
    EXPECT_EQ(f.FixtureClamp(), 0);
    EXPECT_EQ(f.FixtureUnclamp(), 0);
    EXPECT_EQ(f.FixtureLoadDisc(1), 0);
    EXPECT_EQ(f.FixtureClearTray(), 0);
    f.FixturePower(1);
    EXPECT_EQ(f.FixtureInit(), 0);
    EXPECT_TRUE(m.ports.writes.empty());
    EXPECT_EQ(m.ports.reads, reads);
}

TEST_F(FixtureTest, PresenceByTheSelectorsEndPositions) {
    m.ports.in[2] = 0x00; // both 0: nothing connected
    f.FixtureInit();
    EXPECT_FALSE(f.FixtureEnabled);
    // A new object is needed because f has already settled on having no fixture.
    atp::Fixture g{m.ports, *m.clock, drive};
    Mechanics mech;
    mech.attach(m.ports);
    EXPECT_EQ(g.FixtureInit(), 0);
    EXPECT_TRUE(g.FixtureEnabled);
    EXPECT_EQ(g.shadow[0], 0);
    EXPECT_EQ(g.shadow[2], 0);
}

// A write replaces the whole port byte, so the shadow supplies the lines that are not being
// changed: 0x04 and then 0x20 give 0x24. Each port has its own shadow.
TEST_F(FixtureTest, ShadowKeepsEarlierLines) {
    f.FixtureOut(P2, Bit(2), 1);
    f.FixtureOut(P2, Bit(5), 1);
    EXPECT_EQ(m.ports.writes.back(), std::make_pair(P2, uint8_t(0x24)));
    // Any value other than 1 clears the line, so 7 takes 0x24 down to 0x20.
    f.FixtureOut(P2, Bit(2), 7); // only 1 sets
    EXPECT_EQ(m.ports.writes.back(), std::make_pair(P2, uint8_t(0x20)));
    f.FixtureOut(P3, Bit(2) | Bit(3), 1);
    EXPECT_EQ(m.ports.writes.back(), std::make_pair(P3, uint8_t(0x0C)));
    EXPECT_EQ(f.shadow[2], 0x20);
}

TEST_F(FixtureTest, WaitTimesOutAfterTenToElevenSeconds) {
    m.ports.in[0] = 0x00;
    const int64_t start = m.clock->nowUs();
    EXPECT_EQ(f.FixtureWaitBit(P0, Bit(4), 1), -1);
    EXPECT_GE(secondsSince(start), 10);
    EXPECT_LE(secondsSince(start), 11);
    // The bit is already at the wanted level, so the wait succeeds.
    EXPECT_EQ(f.FixtureWaitBit(P0, Bit(4), 0), 0);
}

TEST_F(FixtureTest, ButtonsAreLevels) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    EXPECT_EQ(f.FixtureButtons(), 0);
    // A port write would make mech rebuild this byte and drop the button bit; none happens in this
    // test.
    m.ports.setBit(P0, 0, 1);
    EXPECT_EQ(f.FixtureButtons(), 0x20);
    EXPECT_EQ(f.FixtureButtons(), 0x20); // held: again
    // Bit 0 is still set, so this also shows that bit 1 takes precedence.
    m.ports.setBit(P0, 1, 1);
    EXPECT_EQ(f.FixtureButtons(), 0x69);
}

TEST_F(FixtureTest, ClampSequence) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    m.ports.writes.clear();
    const int64_t start = m.clock->nowUs();
    // Success is the 2000 ms settling time rather than 0, so callers should test for -1.
    EXPECT_EQ(f.FixtureClamp(), 2000);
    EXPECT_GE((m.clock->nowUs() - start) / 1000, 2000);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {{P2, 0x00}, {P2, 0x00}, {P0, 0x08},
                                                                {P0, 0x00}, {P0, 0x04}, {P0, 0x00}};
    EXPECT_EQ(m.ports.writes, expected);
}

TEST_F(FixtureTest, ClampRefusedOrTimedOut) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    m.ports.writes.clear();
    // Without the callback the inputs stay as set by hand, whatever is written.
    m.ports.onWrite = nullptr;
    m.ports.setBit(P0, 3, 0); // not released
    EXPECT_EQ(f.FixtureClamp(), -1);
    EXPECT_TRUE(m.ports.writes.empty());
    // The first clamp step never reports: its line is cleared, the sequence ends.
    m.ports.setBit(P0, 3, 1);
    m.ports.setBit(P0, 4, 0);
    f.FixtureOut(P2, Bit(6), 1); // an unrelated line set earlier stays set
    EXPECT_EQ(f.FixtureClamp(), -1);
    EXPECT_EQ(m.ports.writes.back(), std::make_pair(P0, uint8_t(0x00)));
    EXPECT_EQ(f.shadow[2], 0x40);
}

TEST_F(FixtureTest, PowerUnclampAndLoadDisc) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    const int64_t start = m.clock->nowUs();
    f.FixturePower(1);
    EXPECT_EQ(f.shadow[3], 0x0C);
    EXPECT_GE((m.clock->nowUs() - start) / 1000, 4000);
    f.FixturePower(0);
    EXPECT_EQ(f.shadow[3], 0x00);
    EXPECT_EQ(f.FixtureUnclamp(), 0);
    EXPECT_EQ(f.shadow[0], 0x00);
    mech.disc = true;
    // A change made by the test reaches the inputs only through an update, as no write triggers
    // one here.
    mech.update(m.ports);
    m.ports.writes.clear();
    EXPECT_EQ(f.FixtureLoadDisc(1), -1); // the tray still holds a disc
    EXPECT_EQ(f.FixtureUnclamp(), -1);
    EXPECT_TRUE(m.ports.writes.empty());
}

TEST_F(FixtureTest, LoadDiscThenClearTray) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    for (int kind : {1, 2, 3}) {
        EXPECT_EQ(f.FixtureLoadDisc(kind), 0) << kind;
        EXPECT_EQ(f.shadow[2] & Bit(7), 0);
        EXPECT_EQ(f.shadow[3] & Bit(1), 0);
    }
    EXPECT_EQ(f.shadow[2] & 3, 2); // the last stock chosen: kind 3
    mech.disc = true;              // the drive ejected it onto the tray
    mech.update(m.ports);
    EXPECT_EQ(f.FixtureClearTray(), 0);
    EXPECT_FALSE(mech.disc);
    // A disc already at the picker: nothing happens.
    m.ports.writes.clear();
    m.ports.onWrite = nullptr;
    // Input 3 of 0x303 reports the disc at the picker, and loading then returns 0 without moving
    // anything.
    m.ports.setBit(P3, 3, 1);
    EXPECT_EQ(f.FixtureLoadDisc(1), 0);
    EXPECT_TRUE(m.ports.writes.empty());
}

TEST_F(FixtureTest, ClearTrayWithAStuckSensorPicksThreeTimesAndParks) {
    Mechanics mech;
    mech.attach(m.ports);
    f.FixtureInit();
    mech.stuck = true;
    // The handler starts with its down latch already set, as if an earlier motion had left it
    // there.
    mech.handlerDown = true;
    mech.update(m.ports);
    m.ports.writes.clear();
    EXPECT_EQ(f.FixtureClearTray(), 0);
    int picks = 0;
    for (const auto& w : writesTo(P3))
        if (w.second & Bit(0)) ++picks;
    // The sensor never clears, so the retry limit of three ends the picking, and the return value
    // is still 0.
    EXPECT_EQ(picks, 3);
    // Parked: 0x302.2 set, 0x302.3 pulsed, 0x302.2 cleared.
    auto w = writesTo(P2);
    // Guards the indexes counted back from the end below.
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[w.size() - 1].second & Bit(2), 0);
    EXPECT_EQ(w[w.size() - 3].second & (Bit(2) | Bit(3)), Bit(2) | Bit(3));
}

} // namespace
