// atpZ47 at the simulated production station: three drives in a row, each started with SPACE, the
// fixture clamping, powering and loading; the log's drive lines are what the operator keeps.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;
using station_test::LinesOf;

// The values of a drive line after the serial, as numbers.
std::vector<int> valuesOf(const std::string& line) {
    std::vector<int> values;
    std::stringstream in(line);
    std::string field;
    std::getline(in, field, ','); // the serial
    while (std::getline(in, field, ',')) {
        try {
            values.push_back(std::stoi(field));
        } catch (...) {
            break; // the judgement mark
        }
    }
    return values;
}

TEST(StationScenario, ThreeDrivesInARowEachGetALogLine) {
    const fs::path dir = fs::path(::testing::TempDir()) / "sim_fixture_station";
    fs::remove_all(dir);
    // A run takes a few minutes of clock time; the script waits long enough between the runs.
    const std::string src = KRZ_SOURCE_DIR;
    ASSERT_EQ(station_test::RunStation(
                  dir, "<Space> <wait 900000> <Space> <wait 900000> <Space> <wait 900000> <Esc> \"y\"\n",
                  src + "/examples/bench/station.toml", src + "/tests/sim_fixture/station.set"),
              0);
    const std::vector<std::string> log = LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997");
    EXPECT_EQ(log[1].rfind("\"Serial\",\"SpinUp (x1)\"", 0), 0u);
    // The fixture loaded the pressed disc for every drive: each line holds the spin and seek times of
    // items 5 to 13 in the header's columns, within the setup's limits.
    const int spinUp[] = {1700, 2300, 3200}, spinDown[] = {1100, 1500, 2300};
    const int fullAve[] = {600, 430, 320}, fullMax[] = {860, 570, 400};
    const int thirdAve[] = {460, 310, 230}, thirdMax[] = {640, 410, 280};
    const int rndAve[] = {600, 430, 320}, rndMax[] = {900, 600, 410};
    for (int drive = 1; drive <= 3; ++drive) {
        SCOPED_TRACE(drive);
        const std::string& line = log[size_t(drive) + 1];
        EXPECT_EQ(line.rfind("       " + std::to_string(drive) + ",", 0), 0u) << line;
        const std::vector<int> v = valuesOf(line);
        ASSERT_GE(v.size(), 24u) << line;
        for (int s = 0; s < 3; ++s) {
            EXPECT_GT(v[4 * s], 0);
            EXPECT_LE(v[4 * s], spinUp[s]);
            EXPECT_LE(v[4 * s + 1], spinDown[s]);
            EXPECT_LE(v[4 * s + 2], fullAve[s]);
            EXPECT_LE(v[4 * s + 2], v[4 * s + 3]);
            EXPECT_LE(v[4 * s + 3], fullMax[s]);
            EXPECT_LE(v[12 + 2 * s], thirdAve[s]);
            EXPECT_LE(v[13 + 2 * s], thirdMax[s]);
            EXPECT_LE(v[18 + 2 * s], rndAve[s]);
            EXPECT_LE(v[19 + 2 * s], rndMax[s]);
        }
    }
}

} // namespace
