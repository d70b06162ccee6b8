/*
 * Runs the full, one-third and random seek items on a simulated drive holding a recorded CD-R. The
 * fixture sets small loop counts and wide limits so that the items pass, and each test then
 * changes the one setting, disc or bus fault it is about. Results are read from the item's screen
 * field, the message window, the log file and the list of opcodes received.
 */
#include <gtest/gtest.h>

#include <string>

#include "atp/items/cd_seek_tests.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace {

std::string Bench(const std::string& extra = "") {
    return "[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"recorded-cdr\"\n" + extra;
}

struct CdrSeek {
    items_test::ItemBench s;
    explicit CdrSeek(const std::string& bench = Bench()) : s(bench) {
        s.Settle();
        s.ClearAttentions();
        auto& st = s.p().settings;
        st.IFTime = 0;
        // Three loops mean three pairs of reads. The 2000 limits lie well above the simulated
        // seeks, so a limit is exceeded only where a test lowers it.
        st.FullCDRLoopX1 = st.FullCDRLoopX2 = 3, st.FullCDRMaxX1 = st.FullCDRMaxX2 = 2000;
        st.FullCDRAveX1 = st.FullCDRAveX2 = 2000;
        st.OneThirdCDRLoopX1 = 3, st.OneThirdCDRMaxX1 = 2000, st.OneThirdCDRAveX1 = 2000;
        st.RndCDRLoopX1 = 4, st.RndCDRMaxX1 = 2000, st.RndCDRAveX1 = 2000;
        st.DataSave = 1;
    }
    int run(int (*item)(atp::AtpProgram&, int, const atp::ItemArgs&), int n, int speed) {
        atp::ItemArgs args;
        args.speed = speed;
        // The log is open just for the item, so its text can be read as soon as this returns.
        s.p().log.Open();
        int r = item(s.p(), n, args);
        s.p().log.Close();
        return r;
    }
    // Items in the right half of the screen report at column 65, twelve rows above their number:
    // item 17 on row 5.
    std::string result(int n) { return s.Cells(65, n - 12, 14); }
    bool messageShows(const std::string& text) {
        // Later messages can push a line upwards, so the whole window is searched, rows 16 to 22.
        for (int row = 16; row <= 22; ++row)
            if (s.Cells(1, row, 64).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST(CdrSeekItems, FullSeekPassesWithoutSpinMeasurementAndLogsAverageAndMaximum) {
    CdrSeek c;
    EXPECT_EQ(c.run(atp::CdrFullSeekTest, 17, 1), 0);
    // Block length, speed, rezero, the untimed read, then 3 pairs; no STOP or START.
    EXPECT_EQ(c.s.Opcodes().substr(c.s.Opcodes().find("15 15 01 28")), "15 15 01 28 28 28 28 28 28 28 ");
    EXPECT_EQ(c.s.Opcodes().find("1B"), std::string::npos);
    int average = 0, maximum = 0;
    ASSERT_EQ(std::sscanf(c.s.Log().c_str(), " %d, %d,", &average, &maximum), 2) << c.s.Log();
    char result[16];
    // This fills the 14-cell field: 5 + 2 + 5 + 2. Building it from the logged numbers proves that
    // screen and log agree.
    std::snprintf(result, sizeof result, "%5d /%5d  ", average, maximum);
    EXPECT_EQ(c.result(17), result);
    EXPECT_GT(average, 0);
    EXPECT_GE(maximum, average);
    // The read line of the last read stays on the message window's last line.
    EXPECT_TRUE(c.messageShows("Read 60:01:74["));
}

TEST(CdrSeekItems, PerReadLimitHasItsOwnText) {
    CdrSeek c;
    c.s.p().settings.FullCDRMaxX2 = 10;
    EXPECT_EQ(c.run(atp::CdrFullSeekTest, 18, 2), 1);
    // The full seek text has no leading blank while the random seek text below has one; both are
    // expected exactly so.
    EXPECT_EQ(c.s.Message(), "Maximum spec. over!");
    EXPECT_EQ(c.result(18), "Fail          ");

    CdrSeek r;
    r.s.p().settings.RndCDRMaxX1 = 10;
    EXPECT_EQ(r.run(atp::CdrRandomSeekTest, 21, 1), 1);
    EXPECT_EQ(r.s.Message(), " Maximum spec. over!");
}

TEST(CdrSeekItems, RandomSeekHasNoRezero) {
    CdrSeek c;
    EXPECT_EQ(c.run(atp::CdrRandomSeekTest, 21, 1), 0);
    const std::string ops = c.s.Opcodes();
    // READ(6) appears five times for a loop count of 4, one read more than the loops, and no 01
    // comes before them.
    EXPECT_EQ(ops.substr(ops.find("15 15")), "15 15 08 08 08 08 08 ");
}

TEST(CdrSeekItems, ModeSelectFailureTextsDifferPerItem) {
    // A single busy answer to opcode 15h makes the first MODE SELECT fail.
    const std::string busy = "[[targets.6.bus_faults]]\nkind = \"busy\"\nopcode = 0x15\ncount = 1\n";
    struct Case {
        int (*item)(atp::AtpProgram&, int, const atp::ItemArgs&);
        int n;
        const char* message;
    } cases[] = {{atp::CdrFullSeekTest, 17, " Error! Mode Select Command"},
                 {atp::CdrOneThirdSeekTest, 19, " Error! Mode select Command"},
                 {atp::CdrRandomSeekTest, 21, " Error! Mode Select Command "}};
    for (const Case& k : cases) {
        CdrSeek c(Bench(busy));
        EXPECT_EQ(c.run(k.item, k.n, 1), 1);
        // The raw row is used because the texts differ in their trailing blank as well as in the
        // case of "select".
        std::string line = c.s.Cells(1, 22, 64);
        EXPECT_EQ(line.substr(0, std::string(k.message).size() + 1), std::string(k.message) + " ") << k.message;
        EXPECT_EQ(c.result(k.n), "Fail          ");
    }
}

TEST(CdrSeekItems, NoLoopCountFailsWithoutAnAverage) {
    CdrSeek c;
    // With no loops there is nothing to average, so the item must fail with a message and log
    // nothing.
    c.s.p().settings.OneThirdCDRLoopX1 = 0;
    EXPECT_EQ(c.run(atp::CdrOneThirdSeekTest, 19, 1), 1);
    EXPECT_EQ(c.s.Message(), " Error! No count 1/3CDRLoop(x1) in the setup file.");
    EXPECT_EQ(c.s.Log(), "");
}

TEST(CdrSeekItems, DiscWithoutTheReferenceFormatFailsTheFirstTimedRead) {
    // A blank CD-R has no reference sectors to read.
    CdrSeek c("[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"blank-cdr\"\n");
    EXPECT_EQ(c.run(atp::CdrOneThirdSeekTest, 19, 1), 1);
    EXPECT_EQ(c.result(19), "Fail          ");
}

} // namespace
