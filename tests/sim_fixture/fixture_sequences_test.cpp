// Each step sequence of the station run against the fixture: results, the outputs it leaves, where
// the mechanics and the discs end up, and how long it takes with the default travel times.
#include "tests/sim_fixture/station.h"

namespace fixture_test {
namespace {

using sim::DiscKind;

constexpr double Tolerance = 2.0; // ms: the driver's polling on the virtual clock

TEST_F(Station, InitAtRestFindsTheFixtureAndLeavesItReleased) {
    build();
    int result = -1;
    EXPECT_NEAR(elapsedMs([&] { result = seq->init(); }), 0, Tolerance);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(seq->enabled());
    EXPECT_EQ(in(0x300), 0x48); // both release steps done
    EXPECT_EQ(in(0x302), 0x55); // selector at stock 1, lock home, handler parked
    EXPECT_EQ(in(0x303), 0x05); // swing arm home, drive present
    for (uint16_t port : {0x300, 0x302, 0x303})
        EXPECT_EQ(fixture->outputs(port), 0) << port;
    EXPECT_FALSE(drive.powered()); // the card's power lines start off
}

TEST_F(Station, ClampTakesBothStepsAndTheSettlingDelay) {
    build();
    ASSERT_EQ(seq->init(), 0);
    int result = -1;
    EXPECT_NEAR(elapsedMs([&] { result = seq->clamp(); }), 500 + 400 + 2000, Tolerance);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(in(0x300) & 0x78, 0x30); // clamped, not released
    EXPECT_EQ(fixture->outputs(0x300), 0);
}

TEST_F(Station, PowerLinesSwitchTheDrive) {
    build();
    ASSERT_EQ(seq->init(), 0);
    EXPECT_NEAR(elapsedMs([&] { seq->power(true); }), 4000, Tolerance);
    EXPECT_TRUE(drive.powered());
    EXPECT_EQ(fixture->outputs(0x303), 0x0C);
    EXPECT_NEAR(elapsedMs([&] { seq->power(false); }), 0, Tolerance);
    EXPECT_FALSE(drive.powered());
    // One of the two lines alone does not power the drive.
    seq->out(0x303, 2, true);
    EXPECT_FALSE(drive.powered());
}

// A whole run of the 24-item list as the fixture sees it: the pressed disc into a drive that came up
// with its tray closed, the blank and the recorded CD-R after ejects, the last eject, release.
TEST_F(Station, ProductionRunMovesEachDiscFromItsStockThroughTheDriveIntoTheBin) {
    build();
    startRun();
    int result = -1;

    // The handler opens the closed tray (one second of tray travel) before the disc goes on.
    EXPECT_NEAR(elapsedMs([&] { result = seq->loadDisc(1); }),
                150 + 800 + 1000 + 150 + 600 + 300 + 900 + 1000, Tolerance);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(drive.disc(), DiscKind::PressedReference);
    EXPECT_FALSE(drive.trayOpen());
    EXPECT_EQ(fixture->stockCount(1), 49);
    EXPECT_EQ(fixture->outputs(0x302), 0x20); // the swing arm stays over the tray
    EXPECT_EQ(fixture->outputs(0x303), 0x0C);
    EXPECT_TRUE(line(0x302, 5)); // handler at its working position

    const struct {
        int kind;
        DiscKind disc;
        double selectMs;
    } cdrs[] = {{2, DiscKind::BlankCdr, 700}, {3, DiscKind::RecordedCdr, 700}};
    for (const auto& c : cdrs) {
        SCOPED_TRACE(c.kind);
        const DiscKind before = drive.disc();
        drive.ejectByCommand();
        seq->delayMs(1000);
        ASSERT_TRUE(line(0x303, 5));
        // One pick (lower arm, gripper, pause, swing home) and the handler parked.
        EXPECT_NEAR(elapsedMs([&] { result = seq->clearTray(); }), 300 + 120 + 100 + 600 + 150 + 800 + 150,
                    Tolerance);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fixture->outputBin().back(), before);
        EXPECT_TRUE(drive.trayOpen());
        EXPECT_EQ(drive.disc(), DiscKind::None);
        EXPECT_TRUE(line(0x302, 6));
        EXPECT_EQ(fixture->outputs(0x302) & 0xFC, 0);

        EXPECT_NEAR(elapsedMs([&] { result = seq->loadDisc(c.kind); }),
                    c.selectMs + 150 + 800 + 150 + 600 + 300 + 900 + 1000, Tolerance);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(drive.disc(), c.disc);
        EXPECT_FALSE(drive.trayOpen());
        EXPECT_EQ(fixture->stockCount(c.kind), 49);
    }

    // The eject item, then the end of the run.
    drive.ejectByCommand();
    seq->delayMs(1000);
    EXPECT_EQ(seq->clearTray(), 0);
    EXPECT_NEAR(elapsedMs([&] { result = seq->clearTray(); }), 0, Tolerance);
    EXPECT_EQ(result, 0);
    seq->power(false);
    EXPECT_NEAR(elapsedMs([&] { result = seq->unclamp(); }), 400 + 500, Tolerance);
    EXPECT_EQ(result, 0);

    EXPECT_EQ(fixture->outputBin(),
              (std::vector<DiscKind>{DiscKind::PressedReference, DiscKind::BlankCdr, DiscKind::RecordedCdr}));
    EXPECT_EQ(fixture->heldDisc(), DiscKind::None);
    EXPECT_FALSE(drive.powered());
    EXPECT_EQ(in(0x300) & 0x78, 0x48);
    // The selector stays at the last stock until the next clamp brings it back.
    EXPECT_EQ(fixture->outputs(0x302), 0x02);
    EXPECT_EQ(fixture->outputs(0x303), 0x00);

    // The next drive: the clamp returns the selector while it clamps.
    EXPECT_NEAR(elapsedMs([&] { result = seq->clamp(); }), 2900, Tolerance);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(in(0x302) & 0x0F, 0x05);
}

TEST_F(Station, StockOnePlaysTheBenchsPressedDisc) {
    build("pressed_disc = \"VMKT-33\"\npressed = 2\n");
    startRun();
    ASSERT_EQ(seq->loadDisc(1), 0);
    EXPECT_EQ(drive.disc(), DiscKind::PressedAudio);
    EXPECT_EQ(fixture->stockCount(1), 1);
}

TEST_F(Station, ClearTrayWithoutADiscDoesNothing) {
    build();
    startRun();
    const int writes = seq->writes();
    EXPECT_EQ(seq->clearTray(), 0);
    EXPECT_EQ(seq->writes(), writes);
}

TEST_F(Station, SequencesRefuseWhatTheirSensorsForbid) {
    build();
    startRun();
    // A disc on the open tray: no load, no release.
    drive.setTray(true, DiscKind::BlankCdr);
    EXPECT_EQ(seq->loadDisc(1), -1);
    EXPECT_EQ(seq->unclamp(), -1);
    EXPECT_EQ(in(0x300) & 0x78, 0x30); // still clamped
    // Clamping again without the release done first.
    drive.setTray(false, DiscKind::None);
    const int writes = seq->writes();
    EXPECT_EQ(seq->clamp(), -1);
    EXPECT_EQ(seq->writes(), writes);
    // The lower arm still down: a load does nothing and reports success.
    seq->out(0x302, 7, true);
    seq->delayMs(300);
    EXPECT_EQ(seq->loadDisc(2), 0);
    EXPECT_EQ(fixture->stockCount(2), 50);
}

TEST_F(Station, ButtonsAreHeldForTheHoldTime) {
    build("button_hold_ms = 250\n");
    ASSERT_EQ(seq->init(), 0);
    EXPECT_EQ(seq->buttons(), 0);
    fixture->pressStartButton();
    EXPECT_EQ(seq->buttons(), 0x20);
    seq->delayMs(240);
    EXPECT_EQ(seq->buttons(), 0x20);
    seq->delayMs(20);
    EXPECT_EQ(seq->buttons(), 0);
    fixture->pressStartButton();
    fixture->pressEjectButton(); // the eject button wins
    EXPECT_EQ(seq->buttons(), 0x69);
}

TEST_F(Station, ActuatorReversedOnTheWayReturnsInTheTimeItTravelled) {
    build();
    seq->out(0x302, 0, true); // selector, first axis: 700 ms out
    seq->delayMs(300);
    EXPECT_EQ(in(0x302) & 0x03, 0); // between its end positions
    seq->out(0x302, 0, false);
    EXPECT_NEAR(elapsedMs([&] { EXPECT_EQ(seq->waitBit(0x302, 0, 1), 0); }), 300, Tolerance);
}

TEST_F(Station, InitAfterAnInterruptedLoadReleasesAndClearsTheLines) {
    build("never_arrives = [\"0x303.1\"]\n");
    startRun();
    EXPECT_EQ(seq->loadDisc(1), -1);
    EXPECT_NE(fixture->outputs(0x302), 0);
    EXPECT_EQ(seq->init(), 0);
    EXPECT_EQ(fixture->outputs(0x300), 0);
    EXPECT_EQ(fixture->outputs(0x302), 0);
    EXPECT_EQ(fixture->outputs(0x303) & 0x03, 0);
    EXPECT_EQ(in(0x300) & 0x78, 0x48);
}

} // namespace
} // namespace fixture_test
