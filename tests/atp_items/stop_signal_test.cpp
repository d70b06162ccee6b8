// atpZ47 stopped from outside (SIGTERM from a shutdown, SIGHUP from a closed terminal, SIGINT) at
// the simulated station: the drive's line still goes into the log, with the values measured so far
// and the stop mark, and the program then ends by that signal. Each stop runs in a child process.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "atp/core/startup.h"
#include "atp/core/stop_signals.h"
#include "platform/keyboard/keyboard.h"
#include "platform/terminal/terminal_guard.h"
#include "tests/atp_items/item_bench.h"

namespace {

// One SPACE (a run of the 24-item list with the example setup), the signal at atUs on the clock.
// The bench's own files go into `folder`: the child is killed before it could remove them.
void RunUntilStopped(int sig, int64_t atUs, const std::string& logPath, const std::string& folder) {
    setenv("TMPDIR", folder.c_str(), 1);
    items_test::ItemBench b(items_test::StationBench());
    atp::RegisterItems(b.p().items);
    b.p().log.setPath(logPath);
    platform::deferStopSignals();
    atp::EndOnStopSignals(b.p(), platform::pendingStopSignal, [](int s) {
        std::signal(s, SIG_DFL);
        std::raise(s);
    });
    b.clock().scheduleAt(atUs, [sig] { kill(getpid(), sig); });
    b.Keys({platform::key::Space});
    atp::AtpMain(b.p(), {"atpZ47", std::string("/F:") + KRZ_SOURCE_DIR + "/examples/z47r.set", "/N:LINE1,KRZ47R"});
    std::_Exit(99); // not reached: the program waits for the next drive until the signal comes
}

std::string LastLine(const std::string& path, int& lines) {
    std::ifstream in(path);
    std::string line, last;
    lines = 0;
    while (std::getline(in, line)) {
        last = line;
        ++lines;
    }
    return last;
}

TEST(StopSignal, TheDriveLineIsWrittenWithTheStopMark) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int sig;
        int64_t atUs;
        bool inRun; // else between runs, after the drive's line was complete
    } cases[] = {
        {SIGTERM, 60'000'000, true},
        {SIGHUP, 60'000'000, true},
        {SIGINT, 100'000'000, true},
        {SIGTERM, 3'000'000'000, false},
    };
    for (const Case& c : cases) {
        const std::string log =
            ::testing::TempDir() + "atp_stop_" + std::to_string(c.sig) + "_" + std::to_string(c.atUs) + ".csv";
        std::remove(log.c_str());
        // Named, not made unique: the child of a thread-safe death test runs this test again.
        const std::string folder = log.substr(0, log.size() - 4);
        std::filesystem::remove_all(folder);
        std::remove(atp::RecordPathFor(log).c_str());
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        EXPECT_EXIT(RunUntilStopped(c.sig, c.atUs, log, folder), testing::KilledBySignal(c.sig), "") << c.sig;
        std::filesystem::remove_all(folder);
        int lines = 0;
        const std::string last = LastLine(log, lines);
        EXPECT_EQ(lines, 3) << "start line, header, the drive's line";
        EXPECT_TRUE(last.starts_with("       1, ")) << last;
        const int values = int(std::count(last.begin(), last.end(), ',')) - 1;
        if (c.inRun) {
            EXPECT_TRUE(last.ends_with(",XXXXX ")) << last;
            EXPECT_GT(values, 0) << last;
            EXPECT_LT(values, 37) << last;
        } else {
            EXPECT_EQ(last.find("XXXXX"), std::string::npos) << last;
            EXPECT_EQ(values, 37) << last;
        }
        // The drive's record goes with its line: stopped by the signal inside an item, or passed.
        int records = 0;
        const std::string record = LastLine(atp::RecordPathFor(log), records);
        EXPECT_EQ(records, 1);
        const nlohmann::json r = nlohmann::json::parse(record, nullptr, false);
        // No ASSERT here: a death test's child runs the earlier cases' checks too, and must go on.
        const bool whole = r.is_object() && r.contains("items") && !r["items"].empty();
        EXPECT_TRUE(whole) << record;
        if (whole) {
            EXPECT_EQ(r.value("outcome", ""), c.inRun ? "signal" : "passed") << record;
        }
        if (whole && c.inRun) {
            EXPECT_EQ(r["items"].back().value("verdict", ""), "interrupted") << record;
            EXPECT_EQ(r.value("stop_item", 0), r["items"].back().value("item", -1)) << record;
        }
        std::remove(log.c_str());
        std::remove(atp::RecordPathFor(log).c_str());
    }
}

} // namespace
