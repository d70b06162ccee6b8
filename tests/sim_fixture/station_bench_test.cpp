// The fixture inside the example station benches, with the KRZ47R drive model on the tray.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sim/sim_bench.h"
#include "tests/sim_fixture/sequence_driver.h"

namespace {

using fixture_test::SequenceDriver;
using sim::DiscKind;

class StationBench : public ::testing::Test {
  protected:
    // The static_cast is unchecked, so it relies on the loader building a SimBench; release()
    // hands ownership straight to bench. A failed ASSERT here ends only this helper, not the
    // calling test.
    void load(const std::string& name) {
        std::string error;
        bench.reset(static_cast<sim::SimBench*>(
            sim::Bench::load(std::string(KRZ_SOURCE_DIR) + "/examples/bench/" + name, *clock, error)
                .release()));
        ASSERT_TRUE(bench) << error;
        ASSERT_TRUE(bench->fixturePorts());
        seq = std::make_unique<SequenceDriver>(*bench->fixturePorts(), *clock);
    }
    sim::Krz47r& drive() { return *bench->drive(6); }
    bool discSensor() { return (bench->fixturePorts()->inb(0x303) >> 5) & 1; }

    // Declared first and so destroyed last, because the bench and the driver both hold on to this
    // clock.
    std::unique_ptr<platform::Clock> clock = platform::makeVirtualClock();
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<SequenceDriver> seq;
};

TEST_F(StationBench, FixtureLoadsAndClearsTheDriveModel) {
    load("station.toml");
    EXPECT_FALSE(drive().powered()); // the fixture's power lines are off
    ASSERT_EQ(seq->init(), 0);
    ASSERT_TRUE(seq->enabled());
    ASSERT_GE(seq->clamp(), 0);
    // Power has to come before the load, since an unpowered drive won't open its tray for the
    // handler.
    seq->power(true);
    EXPECT_TRUE(drive().powered());

    // The drive came up with its tray closed: the handler has it opened (750 ms), the slide feeds
    // the disc and pushes the tray in, and the sensor clears as the tray starts in.
    const int64_t start = clock->nowUs();
    ASSERT_EQ(seq->loadDisc(1), 0);
    // The sum is 3650 ms. The tray's travel back in is not part of it, as the load returns once
    // the sensor clears.
    EXPECT_NEAR((clock->nowUs() - start) / 1000.0, 150 + 800 + 750 + 150 + 600 + 300 + 900, 3.0);
    EXPECT_EQ(drive().disc(), DiscKind::PressedReference);
    EXPECT_FALSE(drive().trayOpen());

    // Each pass bins the disc of the load before it: kind 2 sends out the pressed disc, kind 3 the
    // blank. The recorded disc stays in the drive, so the bin ends with two.
    for (const auto& [kind, disc] : {std::pair{2, DiscKind::BlankCdr}, std::pair{3, DiscKind::RecordedCdr}}) {
        SCOPED_TRACE(kind);
        seq->delayMs(3000); // loaded and spinning
        drive().pressEjectButton();
        // Without this wait clearTray could find no disc on the tray, do nothing and still return
        // 0.
        ASSERT_EQ(seq->waitBit(0x303, 5, 1), 0);
        ASSERT_EQ(seq->clearTray(), 0);
        EXPECT_FALSE(discSensor());
        ASSERT_EQ(seq->loadDisc(kind), 0);
        EXPECT_EQ(drive().disc(), disc);
    }
    EXPECT_EQ(bench->fixture()->outputBin(),
              (std::vector<DiscKind>{DiscKind::PressedReference, DiscKind::BlankCdr}));
    EXPECT_EQ(bench->fixture()->stockCount(1), 49);

    // The recorded disc is still inside, but release is refused only for a disc the tray sensor
    // sees.
    seq->power(false);
    EXPECT_FALSE(drive().powered());
    EXPECT_EQ(seq->unclamp(), 0);
}

TEST_F(StationBench, LineOf22ItemsLoadsTheAudioDisc) {
    load("line22.toml");
    ASSERT_EQ(seq->init(), 0);
    ASSERT_GE(seq->clamp(), 0);
    seq->power(true);
    ASSERT_EQ(seq->loadDisc(1), 0);
    EXPECT_EQ(drive().disc(), DiscKind::PressedAudio);
}

TEST_F(StationBench, HotKeysPressTheFixtureButtons) {
    load("station.toml");
    ASSERT_EQ(seq->init(), 0);
    EXPECT_TRUE(bench->handleHotKey(0x4100)); // F7
    EXPECT_EQ(seq->buttons(), 0x20);
    // Outlasts the button's hold time, so the press lapses without any release event.
    seq->delayMs(1000);
    EXPECT_EQ(seq->buttons(), 0);
    EXPECT_TRUE(bench->handleHotKey(0x4200)); // F8
    EXPECT_EQ(seq->buttons(), 0x69);
}

TEST_F(StationBench, BadFixtureTableNamesFileAndLine) {
    const std::string file = ::testing::TempDir() + "bad_station.toml";
    {
        // The inner block closes the stream, so the text is on disk before the load reads it.
        std::ofstream out(file);
        out << "[targets.6]\nmodel = \"KRZ47R\"\n\n[fixture]\npressed = 5\nhandler = 3\n";
    }
    std::string error;
    EXPECT_FALSE(sim::Bench::load(file, *clock, error));
    EXPECT_NE(error.find("line 6: unknown key \"handler\""), std::string::npos) << error;
    // rfind from position 0 matches only at the start, so the message has to begin with the path.
    EXPECT_EQ(error.rfind(file, 0), 0u) << error;
    std::remove(file.c_str());
}

} // namespace
