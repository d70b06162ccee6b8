// An update by ROMWRITE, which does not wait for the drive to reprogram itself, reaches the bench's
// saved state: the next start of the bench shows the new revision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clock/clock.h"
#include "sim/sim_bench.h"

namespace {

namespace fs = std::filesystem;

TEST(RomwriteState, TheNewRevisionIsKeptForTheNextStart) {
    const fs::path dir = fs::path(testing::TempDir()) / "sim_station_romwrite";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "bench.toml") << "state = \"state.toml\"\n[targets.6]\nmodel = \"KRZ47R\"\n";
    const std::string cd = "cd '" + dir.string() + "' && ";
    ASSERT_EQ(std::system((cd + "'" + Z47IMAGE_PATH + "' --size 256 --revision 2.01 --date 1997/09/09 img.bin >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((cd + "'" + ROMWRITE_PATH + "' --bus=sim:bench.toml --clock=virtual img.bin 6 </dev/null >out.txt 2>&1").c_str()), 0);
    auto clock = platform::makeVirtualClock();
    std::string error;
    auto bench = sim::Bench::load((dir / "bench.toml").string(), *clock, error);
    ASSERT_NE(bench, nullptr) << error;
    EXPECT_EQ(static_cast<sim::SimBench*>(bench.get())->drive(6)->revision(), "2.01");
    fs::remove_all(dir);
}

} // namespace
