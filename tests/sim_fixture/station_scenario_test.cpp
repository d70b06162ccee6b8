// atpZ47 at the simulated production station: three drives in a row, each started with SPACE, the
// fixture clamping, powering and loading; the log's drive lines are what the operator keeps.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs atpZ47 in a folder of its own with a key script; gives the exit status.
int runStation(const fs::path& dir, const std::string& keys) {
    fs::create_directories(dir);
    std::ofstream(dir / "keys.txt") << keys;
    const std::string src = KRZ_SOURCE_DIR;
    const std::string command =
        "cd '" + dir.string() + "' && '" + ATPZ47_PATH + "' --bus=sim:" + src +
        "/examples/bench/station.toml --clock=virtual --keys=keys.txt --screen=screen.txt" + " /F:" + src +
        "/tests/sim_fixture/station.set /N:LINE1,KRZ47R > out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StationScenario, ThreeDrivesInARowEachGetALogLine) {
    const fs::path dir = fs::path(::testing::TempDir()) / "sim_fixture_station";
    fs::remove_all(dir);
    // Each run takes well under a minute of clock time; the script waits two between the runs.
    ASSERT_EQ(
        runStation(dir, "<Space> <wait 120000> <Space> <wait 120000> <Space> <wait 120000> <Esc> \"y\"\n"),
        0);
    const std::vector<std::string> log = linesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997");
    EXPECT_EQ(log[1].rfind("\"Serial\",\"SpinUp (x1)\"", 0), 0u);
    // The items that exist so far: the first one is not built, so every drive ends NG at once.
    EXPECT_EQ(log[2], "       1, XXXXX ");
    EXPECT_EQ(log[3], "       2, XXXXX ");
    EXPECT_EQ(log[4], "       3, XXXXX ");
}

} // namespace
