// atpZ47 over the 24-item list at the simulated station: a healthy drive passes the first thirteen
// items and logs their times in the header's columns; a drive with slow seeks fails the first
// seek item.
#include <gtest/gtest.h>

#include <regex>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = KRZ_SOURCE_DIR;
const std::string kOneRun = "<Space> <wait 900000> <Esc> \"y\"\n";

// The result field of item n (0-based) on the screen file's text lines.
std::string ResultOf(const std::vector<std::string>& screen, int n) {
    // The frame's characters are several bytes each in the screen file: count characters, not bytes.
    const std::string& line = screen.at(size_t(n < 13 ? n + 1 : n - 12));
    std::u32string wide;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        wide.push_back(c < 0x80 ? c : U'#');
        i += size_t(len);
    }
    std::string out;
    for (char32_t ch : wide.substr(n < 13 ? 26 : 65, 14))
        out.push_back(char(ch));
    return out;
}

TEST(ItemsScenario, HealthyDrivePassesTheFirstThirteenItems) {
    const fs::path dir = fs::path(::testing::TempDir()) / "atp_items_healthy";
    fs::remove_all(dir);
    ASSERT_EQ(station_test::RunStation(dir, kOneRun, kSource + "/examples/bench/station.toml",
                                       kSource + "/tests/sim_fixture/station.set"),
              0);
    const std::vector<std::string> screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(ResultOf(screen, n).substr(0, 5), "Pass ") << n;
    // A passing seek item shows its average and maximum.
    for (int n = 4; n < 13; ++n)
        EXPECT_TRUE(std::regex_match(ResultOf(screen, n), std::regex(R"( {1,4}\d{1,4} / {1,4}\d{1,4}  )")))
            << n << ": " << ResultOf(screen, n);

    const std::vector<std::string> log = station_test::LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 3u);
    // The header names a column for every value of the drive line, in order.
    EXPECT_EQ(
        log[1].rfind("\"Serial\",\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\"", 0),
        0u);
    EXPECT_TRUE(std::regex_search(log[2], std::regex(R"(^ {7}1,( {1,4}\d{1,4},){24})"))) << log[2];
}

TEST(ItemsScenario, SlowSeeksFailTheFirstSeekItem) {
    const fs::path dir = fs::path(::testing::TempDir()) / "atp_items_slow";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "slow.toml")
        << "seed = 1997\nstart = 1997-06-02T08:30:00\n[targets.6]\nmodel = \"KRZ47R\"\n"
           "[targets.6.faults]\nseek_extra_ms = 400\n[fixture]\n";
    ASSERT_EQ(station_test::RunStation(dir, kOneRun, (dir / "slow.toml").string(),
                                       kSource + "/tests/sim_fixture/station.set"),
              0);
    const std::vector<std::string> screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    EXPECT_EQ(ResultOf(screen, 3).substr(0, 5), "Pass ");
    EXPECT_EQ(ResultOf(screen, 4), "Fail          ");
    EXPECT_EQ(ResultOf(screen, 5), "              "); // the run stopped (AUTO)
    // The way back to the outer edge, the longer stroke, is the first read over the limit.
    bool maximum = false;
    for (const std::string& line : screen)
        maximum |= line.find(" Maximum spec. over!") != std::string::npos;
    EXPECT_TRUE(maximum);
    // The spin-up time is in the log; the seek failed before an average.
    const std::vector<std::string> log = station_test::LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(std::regex_search(log[2], std::regex(R"(^ {7}1, {1,4}\d{1,4},XXXXX)"))) << log[2];
}

} // namespace
