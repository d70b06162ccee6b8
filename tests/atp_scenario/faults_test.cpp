// atpZ47 as an operator meets it when something is off: arguments the program cannot use, setup
// values no item can use, a retried item, a log that fills up during a run.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/atp_scenario/scenario_run.h"

namespace {

using atp_scenario::ProgramRun;
using atp_scenario::Scenario;
namespace fs = std::filesystem;

int Commas(const std::string& line) {
    return int(std::count(line.begin(), line.end(), ','));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool ScreenShows(const ProgramRun& r, const std::string& text) {
    for (size_t row = 0; row < 25 && row < r.screen.size(); ++row)
        if (r.screen[row].find(text) != std::string::npos) return true;
    return false;
}

TEST_F(Scenario, ArgumentsThatWouldBreakTheLogOrReachAnotherIdAreRefused) {
    write("z.set", setup());
    for (const char* arg : {"/N:LI\"NE,KRZ47R", "/N:LINE1,KR\"Z", "/T:8", "/T:262", "/T:-1", "/I:8"}) {
        ProgramRun r = run("", std::string("/F:z.set '") + arg + "'");
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_NE(r.out.find("Usage: atpZ47 </F:Setup_file_name>"), std::string::npos) << arg;
        EXPECT_EQ(r.log, "") << arg;
    }
    ProgramRun r = run("", "/F:z.set /N:LINE1,KRZ47R /T:7 /I:0");
    EXPECT_EQ(r.status, 3) << r.out; // started, then the key script ran out
    EXPECT_NE(r.screen.at(22).find("I.ID:0 | T.ID:7]"), std::string::npos);
}

// A setup value that no item can use does not stop the program: the item that needs it fails when
// it runs, saying why, and the run ends with the NG mark.
TEST_F(Scenario, SetupValuesNoItemCanUseFailTheirItem) {
    struct Case {
        const char* extra;
        const char* itemRow; // the item's label, arrow and result field
        const char* message;
    } cases[] = {
        {"PKTSize(x1) = 40\n", "15.Write & Verify (x1) ->Fail", " Error! PKTSize(x1) = 40, must be 1 to 30 blocks"},
        {"PKTSize(x1) = 0\n", "15.Write & Verify (x1) ->Fail", " Error! PKTSize(x1) = 0, must be 1 to 30 blocks"},
        {"PKTLoop(x2) = 0\n", "16.Write & Verify (x2) ->Fail", " Error! PKTLoop(x2) = 0, must be at least 1"},
    };
    for (const Case& c : cases) {
        write("z.set", setup(c.extra));
        fs::remove(dir / "Z47R.csv");
        ProgramRun r = run("<Space>", "/F:z.set /N:LINE1,KRZ47R");
        EXPECT_EQ(r.status, 3) << c.extra << r.out;
        ASSERT_GE(r.screen.size(), 25u);
        EXPECT_TRUE(ScreenShows(r, c.itemRow)) << c.extra;
        EXPECT_TRUE(ScreenShows(r, c.message)) << c.extra;
        EXPECT_TRUE(ScreenShows(r, "█   █  ███")) << "NG mark: " << c.extra;
        std::vector<std::string> log = Lines(r.log);
        ASSERT_EQ(log.size(), 3u) << r.log;
        EXPECT_TRUE(log[2].ends_with(",XXXXX ")) << log[2];
    }
}

TEST_F(Scenario, PlayTimeTheStopwatchCannotReachFailsThePlayItem) {
    write("z.set", read(std::string(ATP_SOURCE_DIR) + "/examples/z47r-22.set") + "AudioR = 33\n");
    // The pause item waits for SPACE; break checks before it would drop an early key.
    ProgramRun r = run("<Space> <wait 250000> <Space>", "/F:z.set /N:LINE1,KRZ47R", "line22.toml");
    EXPECT_EQ(r.status, 3) << r.out;
    ASSERT_GE(r.screen.size(), 25u);
    EXPECT_TRUE(ScreenShows(r, "12.Pause               ->Pass")) << r.screen[12];
    EXPECT_TRUE(ScreenShows(r, "13.Play Track Test     ->Fail"));
    EXPECT_TRUE(ScreenShows(r, " Error! AudioR = 33 sec, must be 0 to 32 sec"));
}

TEST_F(Scenario, RetryInStepModeKeepsOneValuePerColumn) {
    // Item 5 fails its average limit after it measured all four of its values; RETRY measures them
    // again, ENTER then passes over the failure.
    write("z.set", setup("ExecMode = 0\nFullCDAve(x1) = 1\n"));
    ProgramRun r = run("<Space> <wait 300000> <Space> <wait 300000> <Enter>", "/F:z.set /N:LINE1,KRZ47R");
    EXPECT_EQ(r.status, 3) << r.out;
    ASSERT_GE(r.screen.size(), 25u);
    EXPECT_TRUE(ScreenShows(r, " 5.Full Seek CD   (x1) ->Fail"));
    EXPECT_TRUE(ScreenShows(r, "  ███  █   █ ")) << "a run that went on to its end is OK";
    std::vector<std::string> log = Lines(r.log);
    ASSERT_EQ(log.size(), 3u) << r.log;
    EXPECT_EQ(Commas(log[2]), Commas(log[1])) << log[2];
}

TEST_F(Scenario, ALogThatFillsUpDuringARunKeepsOnlyWholeLines) {
    // Earlier shifts' lines fill the log to just below a file size limit that the start-up lines
    // still fit under and the drive line crosses: its write stops part way, as on a full disk.
    write("z.set", setup());
    const std::string earlier = std::string(19740, 'x') + "\n";
    write("Z47R.csv", earlier);
    ProgramRun r = run("<Space>", "/F:z.set /N:LINE1,KRZ47R", "station.toml", "ulimit -f 40 && trap '' XFSZ &&");
    EXPECT_EQ(r.status, 3) << r.out;
    ASSERT_GE(r.screen.size(), 25u);
    EXPECT_EQ(r.screen[24].rfind("Log file write error (File too large): not logged", 0), 0u) << r.screen[24];
    ASSERT_TRUE(r.log.starts_with(earlier));
    std::vector<std::string> log = Lines(r.log.substr(earlier.size()));
    ASSERT_EQ(log.size(), 2u) << "the start line and the header, no part of the drive line";
    EXPECT_TRUE(log[1].starts_with("\"Serial\","));
    EXPECT_EQ(r.log.back(), '\n');
}

} // namespace
