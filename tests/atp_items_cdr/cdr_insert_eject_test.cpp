#include <gtest/gtest.h>

#include <string>

#include "atp/items/cdr_insert_eject.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items_cdr/sim_program.h"

namespace {

namespace key = platform::key;

std::string Bench(const char* disc, const std::string& operatorSteps = "") {
    return std::string("[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"") + disc + "\"\n" + operatorSteps;
}

std::string Insert(int atMs, const char* disc) {
    return "[[operator]]\nat_ms = " + std::to_string(atMs) + "\naction = \"insert\"\ndisc = \"" + disc + "\"\n";
}

constexpr int kInsert1 = 13; // "14.Disc Insert", result field in the right half
constexpr int kInsert2 = 16;
constexpr int kEject = 23;

std::string Result(atp_test::SimProgram& s, int n) { return s.cells(65, n - 12, 14); }

TEST(CdrInsert, StageOneTakesTheBlankCdrTheOperatorPutsIn) {
    atp_test::SimProgram s(Bench("KPTD-77", Insert(20000, "blank-cdr")));
    s.settle();
    atp::ItemArgs args;
    args.stage = 1;
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 0);
    EXPECT_EQ(Result(s, kInsert1), "Pass          ");
    EXPECT_EQ(s.drive().disc(), sim::DiscKind::BlankCdr);
    // The eject first, then REQUEST SENSE until the disc is ready, then page 23h.
    const std::string ops = s.opcodes();
    EXPECT_EQ(ops.substr(ops.size() - 6), "03 1A ");
    EXPECT_NE(ops.find("1B 03 03"), std::string::npos);
}

TEST(CdrInsert, EachStageLooksAtItsOwnByte) {
    // A blank CD-R passes stage 1 but not stage 2; the recorded one passes stage 2.
    atp_test::SimProgram s(Bench("blank-cdr", Insert(30000, "recorded-cdr")));
    s.settle();
    atp::ItemArgs args;
    args.stage = 2;
    s.drive().closeTray();
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert2, args), 0);
    EXPECT_EQ(s.drive().disc(), sim::DiscKind::RecordedCdr);
    EXPECT_GE(s.clock->nowUs(), 30'000'000);
}

TEST(CdrInsert, PressedDiscIsNeverAcceptedAndTheItemTimesOut) {
    atp_test::SimProgram s(Bench("KPTD-77"));
    s.settle();
    atp::ItemArgs args;
    args.stage = 1;
    // Nobody inserts anything: 2000 attempts of half a second.
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 1);
    EXPECT_EQ(s.lastMessage(), " Time Over!!");
    EXPECT_EQ(Result(s, kInsert1), "Fail          ");
    EXPECT_GE(s.clock->nowUs(), 1000'000'000);
}

TEST(CdrInsert, EscAnsweredNoGoesOnAndYesBreaks) {
    atp_test::SimProgram s(Bench("KPTD-77", Insert(10000, "blank-cdr")));
    s.settle();
    atp::ItemArgs args;
    args.stage = 1;
    s.keyboard.push(key::Esc);
    s.keyboard.push(platform::biosKeyForChar('n'));
    EXPECT_EQ(atp::CdrInsertTest(s.p(), kInsert1, args), 0);

    atp_test::SimProgram t(Bench("KPTD-77"));
    t.keyboard.push(key::Esc);
    t.keyboard.push(platform::biosKeyForChar('y'));
    EXPECT_EQ(atp::CdrInsertTest(t.p(), kInsert1, args), 1);
    EXPECT_EQ(Result(t, kInsert1), "Key break!    ");
}

TEST(EjectByCommand, LimitBoundaryAndLoggedTime) {
    int16_t measured = 0;
    {
        atp_test::SimProgram s(Bench("KPTD-77"));
        s.settle();
        s.p().settings.Eject = 30000;
        EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
        measured = s.p().CommandTimeMs();
        ASSERT_GT(measured, 0);
        char text[32];
        std::snprintf(text, sizeof text, "Eject[%4dms] ", measured);
        EXPECT_EQ(Result(s, kEject), text);
        EXPECT_EQ(s.lastMessage(), std::string(text).substr(0, std::string(text).find_last_not_of(' ') + 1));
    }
    struct Case {
        int limit;
        int expected;
    } cases[] = {{measured, 0}, {measured - 1, 1}};
    for (const Case& c : cases) {
        atp_test::SimProgram s(Bench("KPTD-77"));
        s.settle();
        s.p().settings.Eject = int16_t(c.limit);
        s.p().settings.DataSave = 1;
        ASSERT_TRUE(s.p().log.Open());
        EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), c.expected) << c.limit;
        s.p().log.Close();
        EXPECT_EQ(s.p().CommandTimeMs(), measured) << "the same bench gives the same time";
        char logged[16];
        std::snprintf(logged, sizeof logged, " %4d,", measured);
        EXPECT_EQ(s.logText(), logged);
        if (c.expected) {
            EXPECT_EQ(s.lastMessage(), " Spec. Over!");
        }
    }
}

TEST(EjectByOperator, EjectKeySendsTheCommand) {
    atp_test::SimProgram s(Bench("KPTD-77"));
    s.settle();
    s.p().settings.LastEject = 1;
    s.keyboard.push(key::Insert); // keypad 0: the EJECT key
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
    EXPECT_EQ(Result(s, kEject), "Pass          ");
    EXPECT_EQ(s.opcodes().substr(s.opcodes().size() - 3), "1B ");
    EXPECT_TRUE(s.drive().trayOpen() || s.drive().disc() == sim::DiscKind::PressedReference);
}

TEST(EjectByOperator, DrivesOwnButtonIsSeenByRequestSense) {
    atp_test::SimProgram s(Bench("KPTD-77", "[[operator]]\nat_ms = 12000\naction = \"eject-button\"\n"));
    s.settle();
    s.p().settings.LastEject = 1;
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 0);
    EXPECT_EQ(Result(s, kEject), "Pass          ");
    EXPECT_EQ(s.opcodes().find("1B"), std::string::npos) << "no eject command";
    s.settle(3000);
    EXPECT_TRUE(s.drive().trayOpen());
}

TEST(EjectByOperator, TimesOutAfterTwoHundredAttempts) {
    atp_test::SimProgram s(Bench("KPTD-77"));
    s.settle();
    s.p().settings.LastEject = 1;
    EXPECT_EQ(atp::EjectTest(s.p(), kEject, {}), 1);
    EXPECT_EQ(s.lastMessage(), " Time Over!!");
    EXPECT_EQ(Result(s, kEject), "Fail          ");
}

} // namespace
