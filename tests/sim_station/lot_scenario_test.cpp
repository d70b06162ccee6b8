// A lot of drives through atpZ47 at the station: each run takes the next drive, each drive has its
// own serial and timing, and the truth file beside the log tells which drive had which defect.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;
using station_test::LinesOf;

TEST(LotScenario, EachRunTakesTheNextDriveAndTheTruthMatchesTheVerdicts) {
    const fs::path dir = fs::path(testing::TempDir()) / "sim_station_lot";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "bench.toml") << R"(seed = 1997
start = 1997-06-02T08:30:00
[targets.6]
model = "KRZ47R"
[lot]
drives = 5
seed = 42
start_button_ms = 4000
[lot.spread]
seek = 3.0
spin_up = 4.0
[lot.units]
2 = "self_test"
3 = "wrong_revision"
4 = "sticking_tray"
5 = "none"
1 = "none"
[fixture]
pressed = 10
blank = 10
recorded = 10
)";
    // Nothing to type: the lot's operator presses the start button for each drive.
    const std::string src = KRZ_SOURCE_DIR;
    ASSERT_EQ(station_test::RunStation(dir, "", (dir / "bench.toml").string(), src + "/tests/sim_fixture/station.set"), 3);
    const std::vector<std::string> log = LinesOf(dir / "Z47R.csv");
    const std::vector<std::string> truth = LinesOf(dir / "Z47R-lot.csv");
    ASSERT_EQ(log.size(), 2u + 5u);
    ASSERT_EQ(truth.size(), 2u + 5u);
    EXPECT_EQ(truth[0], "# lot of 5 drives, seed 42");
    EXPECT_EQ(truth[1], "\"Drive\",\"Serial\",\"Defect\",\"Seek\",\"SpinUp\",\"SpinDown\",\"Eject\",\"Latency\"");
    const char* defects[] = {"none", "self_test", "wrong_revision", "sticking_tray", "none"};
    std::set<std::string> spinUps;
    for (int d = 1; d <= 5; ++d) {
        SCOPED_TRACE(d);
        const std::string& line = log[size_t(d) + 1];
        const std::string& fact = truth[size_t(d) + 1];
        // Drive numbers as atpZ47 counts its runs, the serial of the unit, its defect.
        EXPECT_EQ(fact.rfind("       " + std::to_string(d) + ", K7000000" + std::to_string(d) + ", " + defects[d - 1] + ",", 0), 0u)
            << fact;
        EXPECT_EQ(line.rfind("       " + std::to_string(d) + ",", 0), 0u) << line;
        // The verdict follows the defect: the healthy drives pass, each faulty one is stopped.
        const bool stopped = line.find("XXXXX") != std::string::npos;
        EXPECT_EQ(stopped, std::string(defects[d - 1]) != "none") << line;
        spinUps.insert(line.substr(9, 6));
    }
    // Each drive's record beside its line names the unit as the lot's truth does, and the outcome
    // follows the line's mark.
    const std::vector<std::string> records = LinesOf(dir / "Z47R.jsonl");
    ASSERT_EQ(records.size(), 5u);
    for (int d = 1; d <= 5; ++d) {
        SCOPED_TRACE(d);
        const nlohmann::json r = nlohmann::json::parse(records[size_t(d) - 1]);
        EXPECT_EQ(r["counter"], d);
        EXPECT_EQ(r["drive"]["unit_serial"], "K7000000" + std::to_string(d));
        EXPECT_EQ(r["station"], "LINE1");
        const bool stopped = log[size_t(d) + 1].find("XXXXX") != std::string::npos;
        EXPECT_EQ(r["outcome"], stopped ? "failed" : "passed");
        EXPECT_EQ(r["setup"]["sha256"].get<std::string>().size(), 64u);
    }
    // The wrong revision stops the drive at item 1, the failed self test at item 3.
    EXPECT_EQ(nlohmann::json::parse(records[1])["stop_item"], 3);
    EXPECT_EQ(nlohmann::json::parse(records[2])["stop_item"], 1);
    EXPECT_NE(nlohmann::json::parse(records[2])["drive"]["revision"], nlohmann::json::parse(records[0])["drive"]["revision"]);

    // The drive that only ejects slowly gets as far as the eject: a full line with its eject time.
    EXPECT_GT(log[5].size(), log[4].size());
    // Units differ from each other: the healthy drives' first spin-up times are not one figure.
    EXPECT_NE(log[2].substr(0, 40).substr(9), log[6].substr(0, 40).substr(9));
}

} // namespace
