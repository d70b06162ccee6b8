// Whole runs of atpZ47 at the simulated stations with the example setups: every item of the 24-item
// list passes on a healthy drive and the run ends with the OK mark and a drive line with a value for
// every column; a drive whose written data reads back wrong fails item 15 with the NG mark; the
// 22-item station passes its list with the pause answered.
#include <gtest/gtest.h>

#include <regex>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = KRZ_SOURCE_DIR;

// The screen file's text line as characters (the frame's characters are several bytes each).
std::u32string Wide(const std::string& line) {
    std::u32string out;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t ch = c < 0x80 ? c : U'#';
        if (len == 3) ch = char32_t((c & 0x0F) << 12 | (line[i + 1] & 0x3F) << 6 | (line[i + 2] & 0x3F));
        out.push_back(ch);
        i += size_t(len);
    }
    return out;
}

std::string ResultOf(const std::vector<std::string>& screen, int n) {
    std::string out;
    for (char32_t ch : Wide(screen.at(size_t(n < 13 ? n + 1 : n - 12))).substr(n < 13 ? 26 : 65, 14))
        out.push_back(ch < 0x80 ? char(ch) : '#');
    return out;
}

// Row 16 (0-based 15 + 1) of the judge box: the first row with ink in both marks.
std::u32string JudgeRow(const std::vector<std::string>& screen, int row) { return Wide(screen.at(size_t(row))).substr(66, 13); }

int ColumnsOf(const std::string& header) {
    return int(std::count(header.begin(), header.end(), ','));
}

TEST(FullRun, HealthyDrivePassesAllTwentyFourItemsWithTheOkMark) {
    const fs::path dir = fs::path(::testing::TempDir()) / "atp_full_24";
    fs::remove_all(dir);
    ASSERT_EQ(station_test::RunStation(dir, "<Space>\n", kSource + "/examples/bench/station.toml",
                                       kSource + "/examples/z47r.set"),
              3); // the key script ran out while the program waited for the next drive
    const auto screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    for (int n : {0, 1, 2, 3, 13, 14, 15, 16}) EXPECT_EQ(ResultOf(screen, n), n == 0 ? "Pass   [1.08] " : "Pass          ") << n;
    for (int n = 4; n < 13; ++n)
        EXPECT_TRUE(std::regex_match(ResultOf(screen, n), std::regex(R"( {1,4}\d{1,4} / {1,4}\d{1,4}  )"))) << n;
    for (int n = 17; n < 23; ++n)
        EXPECT_TRUE(std::regex_match(ResultOf(screen, n), std::regex(R"( {1,4}\d{1,4} / {1,4}\d{1,4}  )"))) << n;
    EXPECT_TRUE(std::regex_match(ResultOf(screen, 23), std::regex(R"(Eject\[ {0,3}\d{1,4}ms\] )")));
    EXPECT_EQ(JudgeRow(screen, 16), U"  \u2588\u2588\u2588  \u2588   \u2588 ") << "the OK mark";

    const auto log = station_test::LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 3u);
    // Every column of the header line has its value in the drive line.
    EXPECT_EQ(ColumnsOf(log[2]), ColumnsOf(log[1]));
    EXPECT_EQ(ColumnsOf(log[1]), 38);
    EXPECT_TRUE(std::regex_match(log[2], std::regex(R"( {7}1,( {1,4}\d{1,4},){37})"))) << log[2];
}

TEST(FullRun, VerifyMismatchFailsItemFifteenWithTheNgMark) {
    const fs::path dir = fs::path(::testing::TempDir()) / "atp_full_verify";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "verify.toml")
        << "seed = 1997\nstart = 1997-06-02T08:30:00\n[targets.6]\nmodel = \"KRZ47R\"\n"
           "[discs.blank-cdr]\nverify_mismatch = { byte = 100 }\n"
           "[fixture]\npressed_disc = \"KPTD-77\"\n";
    ASSERT_EQ(station_test::RunStation(dir, "<Space>\n", (dir / "verify.toml").string(),
                                       kSource + "/examples/z47r.set"),
              3);
    const auto screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    EXPECT_EQ(ResultOf(screen, 13), "Pass          ");
    EXPECT_EQ(ResultOf(screen, 14), "Fail          ");
    EXPECT_EQ(ResultOf(screen, 15), "              ") << "AUTO stops the run";
    EXPECT_EQ(JudgeRow(screen, 16), U" \u2588   \u2588  \u2588\u2588\u2588  ") << "the NG mark";
    bool verifyError = false;
    for (const auto& line : screen) verifyError |= line.find(" Data Verify Error!") != std::string::npos;
    EXPECT_TRUE(verifyError);
}

TEST(FullRun, TwentyTwoItemStationPassesWithThePauseAnswered) {
    const fs::path dir = fs::path(::testing::TempDir()) / "atp_full_22";
    fs::remove_all(dir);
    // The pause item waits for SPACE; break checks before it would drop an early key.
    ASSERT_EQ(station_test::RunStation(dir, "<Space> <wait 250000> <Space>\n",
                                       kSource + "/examples/bench/line22.toml", kSource + "/examples/z47r-22.set"),
              3);
    const auto screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    for (int n : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16})
        EXPECT_EQ(ResultOf(screen, n).substr(0, 4), "Pass") << n;
    for (int n = 17; n < 21; ++n)
        EXPECT_TRUE(std::regex_match(ResultOf(screen, n), std::regex(R"( {1,4}\d{1,4} / {1,4}\d{1,4}  )"))) << n;
    EXPECT_TRUE(std::regex_match(ResultOf(screen, 21), std::regex(R"(Eject\[ {0,3}\d{1,4}ms\] )")));
    EXPECT_EQ(JudgeRow(screen, 16), U"  \u2588\u2588\u2588  \u2588   \u2588 ");
    const auto log = station_test::LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(ColumnsOf(log[2]), ColumnsOf(log[1]));
}

} // namespace
