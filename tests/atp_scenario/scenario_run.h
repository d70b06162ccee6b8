#pragma once
// atpZ47 run as a whole in a folder of its own on the simulated station (virtual clock, a key
// script, the screen file); the log goes to that folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace atp_scenario {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    int signal = 0; // the signal that ended it
    std::string out;
    std::vector<std::string> screen; // 25 text rows, then 25 attribute rows
    std::string log;
};

class Scenario : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("atp_scenario_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs the program in the test's folder with a key script; arguments as given.
    // shell: commands run before the program in the same shell (limits, signal dispositions).
    ProgramRun run(const std::string& keys, const std::string& args,
                   const std::string& bench = "station.toml", const std::string& shell = "") {
        write("keys", keys);
        std::string cmd = "cd '" + dir.string() + "' && " + shell + " '" + ATP_PROGRAM + "' --bus=sim:" + ATP_SOURCE_DIR +
                          "/examples/bench/" + bench + " --clock=virtual --keys=keys --screen=screen " +
                          args + " 2>&1";
        ProgramRun r;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        std::istringstream screen(read(dir / "screen"));
        for (std::string line; std::getline(screen, line);)
            r.screen.push_back(line);
        r.log = read(dir / "Z47R.csv");
        return r;
    }
    std::string setup(const std::string& extra = "") {
        return read(std::string(ATP_SOURCE_DIR) + "/examples/z47r.set") + extra;
    }
    fs::path dir;
};

} // namespace atp_scenario
