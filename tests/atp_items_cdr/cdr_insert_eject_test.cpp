/*
 * Runs the disc insert and eject items against a simulated drive, with operator actions scripted
 * in the bench text. Insert items eject the disc and then poll until a disc fit for their stage is
 * in, the operator breaks off or the attempts run out. Eject items either time the command against
 * a limit or, with LastEject set, wait for the operator. Each test settles the drive and clears
 * its attentions before the item it means to measure or poll.
 */
#include <gtest/gtest.h>

#include <string>

#include "atp/items/cdr_insert_eject.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace {

namespace key = platform::key;

std::string Bench(const char* disc, const std::string& operatorSteps = "") {
    return std::string("[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"") + disc + "\"\n" + operatorSteps;
}

// The step fires at a time on the bench clock, so it can fall while the item under test is
// polling.
std::string Insert(int atMs, const char* disc) {
    return "[[operator]]\nat_ms = " + std::to_string(atMs) + "\naction = \"insert\"\ndisc = \"" + disc + "\"\n";
}

constexpr int kInsert1 = 13; // "14.Disc Insert", result field in the right half
constexpr int kInsert2 = 16;
constexpr int kEject = 23;

TEST(CdrInsert, StageOneTakesTheBlankCdrTheOperatorPutsIn) {
    items_test::ItemBench s(Bench("KPTD-77", Insert(20000, "blank-cdr")));
    s.Settle();
    s.ClearAttentions();
    atp::ItemArgs args;
    args.stage = 1;
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 0);
    EXPECT_EQ(s.Result(kInsert1), "Pass          ");
    EXPECT_EQ(s.drive().disc(), sim::DiscKind::BlankCdr);
    // The eject first, then REQUEST SENSE until the disc is ready, then page 23h.
    const std::string ops = s.Opcodes();
    // Opcodes are listed as two hex digits and a blank, so the last six characters are the last
    // two commands: REQUEST SENSE and MODE SENSE.
    EXPECT_EQ(ops.substr(ops.size() - 6), "03 1A ");
    EXPECT_NE(ops.find("1B 03 03"), std::string::npos);
}

TEST(CdrInsert, EachStageLooksAtItsOwnByte) {
    // A blank CD-R passes stage 1 but not stage 2; the recorded one passes stage 2.
    items_test::ItemBench s(Bench("blank-cdr", Insert(30000, "recorded-cdr")));
    s.Settle();
    s.ClearAttentions();
    atp::ItemArgs args;
    args.stage = 2;
    s.drive().closeTray();
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert2, args), 0);
    EXPECT_EQ(s.drive().disc(), sim::DiscKind::RecordedCdr);
    // The blank disc is in from the start. Passing no earlier than 30 seconds shows that stage 2
    // turned it down and waited for the recorded one.
    EXPECT_GE(s.clock().nowUs(), 30'000'000);
}

TEST(CdrInsert, PressedDiscIsNeverAcceptedAndTheItemTimesOut) {
    items_test::ItemBench s(Bench("KPTD-77"));
    s.Settle();
    s.ClearAttentions();
    atp::ItemArgs args;
    args.stage = 1;
    // Nobody inserts anything: 2000 attempts of half a second.
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 1);
    EXPECT_EQ(s.Message(), " Time Over!!");
    EXPECT_EQ(s.Result(kInsert1), "Fail          ");
    EXPECT_GE(s.clock().nowUs(), 1000'000'000);
}

TEST(CdrInsert, EscAnsweredNoGoesOnAndYesBreaks) {
    items_test::ItemBench s(Bench("KPTD-77", Insert(10000, "blank-cdr")));
    s.Settle();
    s.ClearAttentions();
    atp::ItemArgs args;
    args.stage = 1;
    s.Keys({key::Esc});
    s.Keys({platform::biosKeyForChar('n')});
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 0);

    // No operator step is given here, so without the break the item could end only by running out
    // of attempts.
    items_test::ItemBench t(Bench("KPTD-77"));
    t.Keys({key::Esc});
    t.Keys({platform::biosKeyForChar('y')});
    EXPECT_EQ(atp::CdrInsertTest(t.p(), kInsert1, args), 1);
    EXPECT_EQ(t.Result(kInsert1), "Key break!    ");
}

TEST(EjectByCommand, LimitBoundaryAndLoggedTime) {
    int16_t measured = 0;
    {
        items_test::ItemBench s(Bench("KPTD-77"));
        s.Settle();
        s.ClearAttentions();
        // A wide limit lets this first run pass and yield the real eject time, which then serves
        // as the limit in the cases below.
        s.p().settings.Eject = 30000;
        EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
        measured = s.p().CommandTimeMs();
        ASSERT_GT(measured, 0);
        char text[32];
        // With up to four digits this text is exactly the 14 cells of the result field: 6 for the
        // opening, 4 for the number, 4 for the rest.
        std::snprintf(text, sizeof text, "Eject[%4dms] ", measured);
        EXPECT_EQ(s.Result(kEject), text);
        EXPECT_EQ(s.Message(), std::string(text).substr(0, std::string(text).find_last_not_of(' ') + 1));
    }
    struct Case {
        int limit;
        // A time equal to the limit passes and one millisecond over it fails. This relies on the
        // simulated drive taking the same time in each run, which is checked below.
        int expected;
    } cases[] = {{measured, 0}, {measured - 1, 1}};
    for (const Case& c : cases) {
        items_test::ItemBench s(Bench("KPTD-77"));
        s.Settle();
        s.ClearAttentions();
        s.p().settings.Eject = int16_t(c.limit);
        s.p().settings.DataSave = 1;
        // The log has to be open while the item runs and closed before its text is read back. The
        // time is logged whether the item passes or fails.
        ASSERT_TRUE(s.p().log.Open());
        EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), c.expected) << c.limit;
        s.p().log.Close();
        EXPECT_EQ(s.p().CommandTimeMs(), measured) << "the same bench gives the same time";
        char logged[16];
        std::snprintf(logged, sizeof logged, " %4d,", measured);
        EXPECT_EQ(s.Log(), logged);
        if (c.expected) {
            EXPECT_EQ(s.Message(), " Spec. Over!");
        }
    }
}

TEST(EjectByOperator, EjectKeySendsTheCommand) {
    items_test::ItemBench s(Bench("KPTD-77"));
    s.Settle();
    s.ClearAttentions();
    // LastEject switches the item from sending the eject itself to waiting for the EJECT key or
    // the drive's own button.
    s.p().settings.LastEject = 1;
    s.Keys({key::Insert}); // keypad 0: the EJECT key
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
    EXPECT_EQ(s.Result(kEject), "Pass          ");
    EXPECT_EQ(s.Opcodes().substr(s.Opcodes().size() - 3), "1B ");
    EXPECT_TRUE(s.drive().trayOpen() || s.drive().disc() == sim::DiscKind::PressedReference);
}

TEST(EjectByOperator, DrivesOwnButtonIsSeenByRequestSense) {
    items_test::ItemBench s(Bench("KPTD-77", "[[operator]]\nat_ms = 12000\naction = \"eject-button\"\n"));
    s.Settle();
    s.ClearAttentions();
    s.p().settings.LastEject = 1;
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
    EXPECT_EQ(s.Result(kEject), "Pass          ");
    EXPECT_EQ(s.Opcodes().find("1B"), std::string::npos) << "no eject command";
    // The item ends as soon as it notices the button; the tray needs more bench time before it
    // counts as open.
    s.Settle(3000);
    s.ClearAttentions();
    EXPECT_TRUE(s.drive().trayOpen());
}

TEST(EjectByOperator, TimesOutAfterTwoHundredAttempts) {
    items_test::ItemBench s(Bench("KPTD-77"));
    s.Settle();
    s.ClearAttentions();
    s.p().settings.LastEject = 1;
    // No key is given and no operator step is scripted, so the item has nothing to end it but its
    // attempt count.
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 1);
    EXPECT_EQ(s.Message(), " Time Over!!");
    EXPECT_EQ(s.Result(kEject), "Fail          ");
}

} // namespace
