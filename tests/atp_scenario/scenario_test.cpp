// atpZ47 as a whole: command line, start-up failures, the main screen, dialogs and a run on the
// simulated station, each in a folder of its own (the log goes to the current folder).
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/atp_scenario/main_screen.h"
#include "tests/atp_scenario/scenario_run.h"

namespace {

using atp_scenario::kMainScreen;
using atp_scenario::ProgramRun;
using atp_scenario::Scenario;
namespace fs = std::filesystem;

// Builds one setup line that switches off items 1 to 24: "OffItem : 1,2,...,24". The last number
// gets the newline instead of a comma, so the result can be appended to a setup text as a line of
// its own.
std::string allOff() {
    std::string off = "OffItem : ";
    for (int i = 1; i <= 24; ++i)
        off += std::to_string(i) + (i < 24 ? "," : "\n");
    return off;
}

TEST_F(Scenario, TheUsageTextNeedsNoDevices) {
    // /? ends before the platform opens a bench, looks for drives or starts a trace: a missing
    // bench file is never looked at.
    for (const char* args : {"/? --trace=trace.txt", "--trace trace.txt /F:x.set /?"}) {
        ProgramRun r = run("", args, "missing.toml");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_TRUE(r.out.starts_with("\nUsage: atpZ47 </F:Setup_file_name>")) << args << ": " << r.out;
        EXPECT_FALSE(fs::exists(dir / "trace.txt")) << args;
        EXPECT_FALSE(fs::exists(dir / "screen")) << args;
    }
}

// Three ways to fail before the main screen: no arguments, a setup name that does not exist, and
// one that is a directory. Each must end with status 1 and say why in the output.
TEST_F(Scenario, UsageAndStartUpFailures) {
    ProgramRun r = run("", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Usage: atpZ47 </F:Setup_file_name> { /N:station,product_name }"),
              std::string::npos);
    r = run("", "/F:missing.set");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't open file[missing.set]"), std::string::npos);
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so
    // this is a different case from the missing name above.
    fs::create_directories(dir / "setups");
    r = run("", "/F:setups");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't open file[setups]"), std::string::npos);
    // The folder lasts for the whole test, so a log left by one of the earlier runs would show
    // here too. An absent file also reads as empty.
    EXPECT_EQ(r.log, "");
}

TEST_F(Scenario, MainScreenAfterStartUp) {
    write("z.set", setup());
    ProgramRun r = run("", "/F:z.set /N:LINE1,KRZ47R");
    EXPECT_EQ(r.status, 3); // the script ran out while the program waited for a key
    // The attribute rows follow the 25 text rows, and attrs below indexes them without a check of
    // its own.
    ASSERT_GE(r.screen.size(), 50u);
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(r.screen[size_t(row)], kMainScreen[row]) << "row " << row;
    // Each cell is two hex digits in an attribute row, so a column starts at twice its number:
    // attrs(0, 16, 44) takes 88 characters from offset 32 of row 25.
    auto attrs = [&](int row, int col, int count) {
        return r.screen[size_t(25 + row)].substr(size_t(col * 2), size_t(count * 2));
    };
    auto repeat = [](const std::string& a, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += a;
        return out;
    };
    // Column 15 is the last frame cell before the banner, which fills columns 16 to 59.
    EXPECT_EQ(attrs(0, 15, 1), "07");
    EXPECT_EQ(attrs(0, 16, 44), repeat("70", 44)); // the banner inverse
    EXPECT_EQ(attrs(14, 29, 8), repeat("70", 8));
    EXPECT_EQ(attrs(22, 1, 50), repeat("0F", 50)); // the mode line
    EXPECT_EQ(attrs(24, 0, 79), repeat("0F", 79)); // the main prompt
    // The status line stops one cell short of the row's end, so column 79 keeps the normal colour.
    EXPECT_EQ(attrs(24, 79, 1), "07");
}

// Each run starts the program afresh and the screen is what stood there when its keys ran out, so
// each step deeper into the dialogs repeats the keys before it.
TEST_F(Scenario, InformationScreens) {
    write("z.set", setup());
    ProgramRun r = run("<Alt-H>", "/F:z.set /N:LINE1,KRZ47R");
    ASSERT_GE(r.screen.size(), 25u);
    EXPECT_NE(r.screen[7].find("╔════════════ Program Info ═════════════╗"), std::string::npos);
    EXPECT_NE(r.screen[9].find("CD-R TEST Program Ver 0.98"), std::string::npos);
    EXPECT_NE(r.screen[11].find("  Date : '96.10.08"), std::string::npos);

    r = run("<Alt-H> <Space> <Alt-S>", "/F:z.set /N:LINE1,KRZ47R");
    EXPECT_NE(r.screen[2].find(" Test Setting "), std::string::npos);
    EXPECT_NE(r.screen[3].find("Excute Mode   : AUTO"), std::string::npos);
    EXPECT_NE(r.screen[8].find("    Vender    : TAVO    "), std::string::npos);
    EXPECT_EQ(r.screen[1], kMainScreen[1]); // the program info window left no trace

    r = run("<Alt-S> <Space>", "/F:z.set /N:LINE1,KRZ47R");
    EXPECT_NE(r.screen[2].find(" Drive Spec. "), std::string::npos);
    EXPECT_NE(r.screen[3].find("Spin dn Tim(x1)= 1100ms"), std::string::npos);

    // The first Space goes from the test settings to the drive values, the second closes them;
    // then the whole main screen must be back.
    r = run("<Alt-S> <Space> <Space>", "/F:z.set /N:LINE1,KRZ47R");
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(r.screen[size_t(row)], kMainScreen[row]) << "row " << row;
}

TEST_F(Scenario, ChangeIdsAndQuit) {
    write("z.set", setup());
    // 3 and 5 become the initiator and target IDs. The first Esc is answered with n, so the
    // program goes on; the second is answered with y and ends it with status 0, not the 3 of a
    // script that runs out.
    ProgramRun r = run("<Alt-I> \"3\" \"5\" <Esc> \"n\" <Esc> \"y\"", "/F:z.set /N:L,P");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.screen[22].find("I.ID:3 | T.ID:5]"), std::string::npos);
    EXPECT_EQ(r.screen[24],
              "Exit Z47R PrePro Program.                                                       ");
}

// Two runs without any item to execute: the log still gets its start line, its header and one line
// for each run, with the serial counting up from 1 in a field eight characters wide.
TEST_F(Scenario, RunWithEveryItemSwitchedOff) {
    write("z.set", setup(allOff()));
    ProgramRun r = run("<Space> <Space> <Esc> \"y\"", "/F:z.set /N:LINE1,KRZ47R");
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.log);
    std::vector<std::string> l;
    for (std::string line; std::getline(lines, line);)
        l.push_back(line);
    ASSERT_EQ(l.size(), 4u) << r.log;
    // rfind with position 0 matches only at the start of the line. The text stops before the
    // seconds.
    EXPECT_EQ(l[0].rfind("\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:", 0), 0u) << l[0];
    EXPECT_EQ(l[1], "\"Serial\",, "); // every group switched off
    EXPECT_EQ(l[2], "       1, ");
    EXPECT_EQ(l[3], "       2, ");
    // The right-hand pane shows a slice of the big OK mark: a run with nothing to execute counts
    // as passed.
    EXPECT_EQ(r.screen[16],
              "║                                                                ║  ███  █   █ ║");
}

// Without /N: the program asks for the station and product names first, and with this setup a run
// asks for its serial before it starts.
TEST_F(Scenario, TypedSerialsWithTheShortList) {
    std::string s = read(std::string(ATP_SOURCE_DIR) + "/examples/z47r-22.set") + allOff();
    write("z.set", s);
    ProgramRun r = run("\"STN\" <Enter> \"PRD\" <Enter> <Space> \"A12345\" <Enter> <Esc> \"y\"", "/F:z.set",
                       "line22.toml");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.rfind("\"STN\",\"PRD\",'Z47R DATA StartTime:Mon Jun 02 ", 0), 0u) << r.log;
    // The newlines in the pattern pin down whole lines: the drive line holds the serial, padded to
    // eight characters, and no values.
    EXPECT_NE(r.log.find("\n\"Serial\",, \n  A12345, \n"), std::string::npos) << r.log;
    // The right column starts with item 14 in row 1, so item 22 stands in row 9. With the longer
    // list that place holds a random read item.
    EXPECT_NE(r.screen[9].find("22.Disc Eject  (Auto)  "), std::string::npos);
}

} // namespace
