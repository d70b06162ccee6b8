// Whole runs of atpZ47 on the virtual clock give the log, the lot's truth and the trace that they
// gave when the clock lived through every wait in 1 ms idle passes (the files in stepping/ were
// made that way). Skipping a wait must land every reading of the clock where the passes would have.
// After a deliberate change of the model, remake them from test-tmp/stepping_*/ of a build tree.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected), a(actual);
    std::string el, al;
    for (int n = 1;; ++n) {
        const bool moreE = bool(std::getline(e, el)), moreA = bool(std::getline(a, al));
        if (!moreE && !moreA) return "no line differs (line ends?)";
        if (el != al || moreE != moreA)
            return "line " + std::to_string(n) + ":\n  expected: " + (moreE ? el : "(end)") +
                   "\n  actual:   " + (moreA ? al : "(end)");
    }
}

void expectSameFile(const fs::path& expected, const fs::path& actual) {
    const std::string e = textOf(expected), a = textOf(actual);
    EXPECT_FALSE(e.empty()) << expected;
    EXPECT_TRUE(e == a) << actual.filename() << " differs, " << firstDifference(e, a);
}

struct Case {
    const char* name;    // folder under stepping/
    const char* setup;   // setup file in it
    const char* extra;   // further options of atpZ47
    std::vector<const char*> compared;
};

TEST(Stepping, WholeShiftsLogAndTraceAsWithOneMillisecondPasses) {
    const fs::path source = fs::path(KRZ_SOURCE_DIR) / "tests/sim_station/stepping";
    const Case cases[] = {
        {"shift24", "shift.set", "", {"Z47R.csv", "Z47R-lot.csv"}},
        {"line22", "line22.set", "--trace=trace", {"Z47R.csv", "Z47R-lot.csv", "trace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::path(testing::TempDir()) / (std::string("stepping_") + c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path from = source / c.name;
        const std::string keys = fs::exists(from / "keys") ? textOf(from / "keys") : "";
        ASSERT_EQ(station_test::RunStation(dir, keys, (from / "bench.toml").string(), (from / c.setup).string(),
                                           c.extra),
                  3)
            << textOf(dir / "out.txt");
        for (const char* file : c.compared)
            expectSameFile(from / file, dir / file);
    }
}

} // namespace
