// atpZ47's own fixture sequences on the simulated station: a run's clamp, power, the three discs
// loaded and cleared by eject, release; with the mechanics' end state and the times they take.
#include <gtest/gtest.h>

#include "atp/core/run_driver.h"
#include "tests/atp_items/item_bench.h"

namespace {

using items_test::ItemBench;
using sim::DiscKind;

double Ms(ItemBench& b, const std::function<void()>& f) {
    const int64_t start = b.clock().nowUs();
    f();
    return double(b.clock().nowUs() - start) / 1000.0;
}

TEST(ProgramFixture, RunOfTheStationMovesEveryDiscThroughTheDrive) {
    ItemBench b(items_test::StationBench());
    atp::Fixture& f = b.p().fixture;
    ASSERT_TRUE(f.FixtureEnabled);
    // The program's delays count in hundredths of its time of day: a few ms over the travel.
    constexpr double Slack = 25;
    int result = -1;
    EXPECT_NEAR(Ms(b, [&] { result = f.FixtureClamp(); }), 2900, Slack);
    EXPECT_GE(result, 0);
    EXPECT_NEAR(Ms(b, [&] { f.FixturePower(1); }), 4000, Slack);
    EXPECT_TRUE(b.drive().powered());
    b.ClearAttentions();

    EXPECT_NEAR(Ms(b, [&] { result = f.FixtureLoadDisc(1); }), 150 + 800 + 750 + 150 + 600 + 300 + 900,
                Slack);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(b.drive().disc(), DiscKind::PressedReference);
    for (int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        b.Settle(8000);
        b.ClearAttentions();                    // the disc that went in
        EXPECT_EQ(atp::EjectDisc(b.p(), 6), 0); // the eject, then the fixture clears the tray
        EXPECT_EQ(b.drive().disc(), DiscKind::None);
        EXPECT_EQ(f.FixtureLoadDisc(kind), 0);
        EXPECT_EQ(b.drive().disc(), kind == 2 ? DiscKind::BlankCdr : DiscKind::RecordedCdr);
    }
    b.Settle(8000);
    b.ClearAttentions();
    EXPECT_EQ(atp::EjectDisc(b.p(), 6), 0);
    EXPECT_EQ(f.FixtureClearTray(), 0); // nothing left to clear
    f.FixturePower(0);
    EXPECT_FALSE(b.drive().powered());
    EXPECT_NEAR(Ms(b, [&] { result = f.FixtureUnclamp(); }), 900, Slack);
    EXPECT_EQ(result, 0);

    sim::FixtureModel& m = *b.bench().fixture();
    EXPECT_EQ(m.outputBin(),
              (std::vector<DiscKind>{DiscKind::PressedReference, DiscKind::BlankCdr, DiscKind::RecordedCdr}));
    for (int kind : {1, 2, 3})
        EXPECT_EQ(m.stockCount(kind), 4) << kind;
    EXPECT_EQ(m.outputs(0x300), 0);
    EXPECT_EQ(m.outputs(0x303), 0);
    EXPECT_EQ(m.inb(0x300) & 0x78, 0x48); // released
}

TEST(ProgramFixture, ButtonsOfTheStationAreSeenByThePoll) {
    ItemBench b(items_test::StationBench());
    EXPECT_EQ(b.p().fixture.FixtureButtons(), 0);
    b.bench().handleHotKey(0x4100); // F7: the start button
    EXPECT_EQ(b.p().fixture.FixtureButtons(), 0x20);
    b.bench().handleHotKey(0x4200); // F8: the eject button
    EXPECT_EQ(b.p().fixture.FixtureButtons(), 0x69);
}

} // namespace
