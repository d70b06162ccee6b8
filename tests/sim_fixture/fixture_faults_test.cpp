// The bench file's faults of the fixture and how the sequences end on them.
#include "tests/sim_fixture/station.h"

namespace fixture_test {
namespace {

using sim::DiscKind;

TEST_F(Station, MissingCardReadsAllOnesAndEverySequenceDoesNothing) {
    build("card = false\n");
    for (uint16_t port = 0x300; port <= 0x303; ++port)
        EXPECT_EQ(in(port), 0xFF) << port;
    EXPECT_EQ(seq->init(), 0);
    EXPECT_FALSE(seq->enabled());
    fixture->pressStartButton();
    EXPECT_EQ(seq->buttons(), 0);
    const int writes = seq->writes();
    EXPECT_EQ(seq->clamp(), 0);
    seq->power(true);
    EXPECT_EQ(seq->loadDisc(1), 0);
    EXPECT_EQ(seq->clearTray(), 0);
    EXPECT_EQ(seq->unclamp(), 0);
    EXPECT_EQ(seq->writes(), writes);
    // Not wired: the drive keeps the bench's power.
    EXPECT_TRUE(drive.powered());
    EXPECT_EQ(drive.powerSwitches, 0);
}

TEST_F(Station, FixtureWithoutADriveRefusesToClampAndPowersNothing) {
    build("drive = false\n");
    EXPECT_EQ(seq->init(), 0);
    EXPECT_FALSE(line(0x303, 2));
    const int writes = seq->writes();
    EXPECT_EQ(seq->clamp(), -1);
    EXPECT_EQ(seq->writes(), writes);
    EXPECT_FALSE(drive.powered()); // the drive that is not in the fixture gets no power
    seq->power(true);
    EXPECT_FALSE(drive.powered());
}

TEST_F(Station, NoDriveLinkReadsNoDrive) {
    build("", false);
    EXPECT_EQ(seq->init(), 0);
    EXPECT_TRUE(line(0x303, 2)); // the bench says a drive sits there, but none answers the tray
    EXPECT_FALSE(line(0x303, 5));
}

TEST_F(Station, EmptyStockLeavesTheDriveEmptyAndTheHandlerOut) {
    build("blank = 0\n");
    startRun();
    drive.setTray(true, DiscKind::None);
    EXPECT_EQ(seq->loadDisc(2), 0); // the sequence itself sees nothing wrong
    seq->delayMs(1000);
    EXPECT_EQ(drive.disc(), DiscKind::None);
    EXPECT_FALSE(drive.trayOpen()); // the slide still pushed the tray in
    EXPECT_EQ(fixture->stockCount(2), 0);
    // The handler stays at its working position, so the next attempt is refused at once.
    EXPECT_NEAR(elapsedMs([&] { EXPECT_EQ(seq->loadDisc(2), -1); }), 0, 2.0);
}

TEST_F(Station, StickingDiscSurvivesThreePicksAndTheHandlerIsParked) {
    const struct {
        int sticks;
        int picks;
        bool leftOnTray;
    } cases[] = {{3, 3, true}, {1, 2, false}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sticks);
        build("disc_sticks = " + std::to_string(c.sticks) + "\n");
        drive.setTray(false, DiscKind::None);
        startRun();
        ASSERT_EQ(seq->loadDisc(1), 0);
        drive.ejectByCommand();
        seq->delayMs(1000);
        int result = -1;
        // Every pick after the first swings the arm out again.
        EXPECT_NEAR(elapsedMs([&] { result = seq->clearTray(); }), 1120.0 + (c.picks - 1) * 1720.0 + 1100,
                    2.0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(line(0x303, 5), c.leftOnTray);
        EXPECT_EQ(fixture->outputBin().size(), c.leftOnTray ? 0u : 1u);
        EXPECT_TRUE(line(0x302, 6)); // parked either way
        if (c.leftOnTray) {
            EXPECT_EQ(seq->unclamp(), -1);
        }
    }
}

TEST_F(Station, UnpoweredDriveKeepsItsTrayClosedAndTheLoadTimesOut) {
    build();
    ASSERT_EQ(seq->init(), 0);
    ASSERT_GE(seq->clamp(), 0);
    int result = 0;
    const double ms = elapsedMs([&] { result = seq->loadDisc(1); });
    EXPECT_EQ(result, -1);
    EXPECT_GE(ms, 10000);
    EXPECT_LE(ms, 11000);
    EXPECT_EQ(fixture->outputs(0x302) & 0x10, 0);    // the handler's coil line cleared on the time-out
    EXPECT_EQ(fixture->outputs(0x302) & 0x04, 0x04); // the lock pin stays out
    EXPECT_EQ(fixture->stockCount(1), 50);
}

// An actuator that never reaches the end its line drives it to: the waiting step times out after 10
// to 11 seconds and clears only the line its step names.
TEST_F(Station, ActuatorThatNeverArrivesTimesTheSequenceOut) {
    enum Seq { Clamp, Unclamp, Load1, Load2, Load3, ClearTray };
    const struct {
        const char* line;
        Seq sequence;
        uint16_t port;
        uint8_t setAfter; // outputs of the port the time-out leaves set
    } cases[] = {
        {"0x300.3", Clamp, 0x300, 0x00},     {"0x300.2", Clamp, 0x300, 0x00},
        {"0x300.1", Unclamp, 0x300, 0x00},   {"0x300.0", Unclamp, 0x300, 0x00},
        {"0x302.0", Load2, 0x302, 0x01},     {"0x302.1", Load3, 0x302, 0x02},
        {"0x302.2", Load1, 0x302, 0x04},     {"0x302.4", Load1, 0x302, 0x04},
        {"0x302.5", Load1, 0x302, 0x20},     {"0x302.7", Load1, 0x302, 0xA0},
        {"0x303.1", Load1, 0x302, 0xA0},     {"0x302.6", ClearTray, 0x302, 0x60},
        {"0x302.3", ClearTray, 0x302, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        build(std::string("never_arrives = [\"") + c.line + "\"]\n");
        drive.setTray(false, DiscKind::None);
        ASSERT_EQ(seq->init(), 0);
        if (c.sequence != Clamp) {
            ASSERT_GE(seq->clamp(), 0);
            seq->power(true);
        }
        if (c.sequence == ClearTray) {
            ASSERT_EQ(seq->loadDisc(1), 0);
            drive.ejectByCommand();
            seq->delayMs(1000);
        }
        if (c.sequence == Unclamp) seq->power(false);
        int result = 0;
        const double ms = elapsedMs([&] {
            switch (c.sequence) {
            case Clamp:
                result = seq->clamp();
                break;
            case Unclamp:
                result = seq->unclamp();
                break;
            case Load1:
                result = seq->loadDisc(1);
                break;
            case Load2:
                result = seq->loadDisc(2);
                break;
            case Load3:
                result = seq->loadDisc(3);
                break;
            case ClearTray:
                result = seq->clearTray();
                break;
            }
        });
        EXPECT_EQ(result, -1);
        EXPECT_GE(ms, 10000);
        EXPECT_LE(ms, 11000 + 4000); // the steps before the stuck one take up to 3 s
        EXPECT_EQ(fixture->outputs(c.port), c.setAfter);
    }
}

} // namespace
} // namespace fixture_test
