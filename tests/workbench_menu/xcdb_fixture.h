#pragma once
// A whole workbench on the simulated bench and the virtual clock, headless. Keys are typed one at a
// time when the program reads a key with none waiting; a read with no key left throws NoMoreKeys,
// and an end of the program throws ProgramEnded, so a test sees where the program stopped. The
// operations beyond the menu are fakes that count their calls. Each test runs in a folder of its own
// (the command file is read from the current folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "tests/workbench_cmdfile/command_lines.h"
#include "wiring/platform.h"
#include "workbench/xcdb.h"

namespace xcdb::testing {

struct NoMoreKeys {};
struct ProgramEnded {
    int status;
};

class XcdbTest : public ::testing::Test {
  protected:
    XcdbTest() {
        dir = std::filesystem::temp_directory_path() /
              ("xcdb_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);

        platform::StartupOptions options;
        options.bus = platform::StartupOptions::Bus::Sim;
        options.virtualClock = true;
        options.io = platform::StartupOptions::Io::None;
        options.screenFile = (dir / "screen.txt").string(); // headless
        std::string error;
        plat = platform::Platform::create(options, platform::ScreenKind::FullScreen, error);
        EXPECT_TRUE(plat) << error;
        x = std::make_unique<Xcdb>(*plat);
        x->console.exitProgram = [](int status) { throw ProgramEnded{status}; };

        platform::Keyboard& kb = plat->keyboard();
        kb.setExhaustedHandler([](bool waiting) { return waiting; }, [] { throw NoMoreKeys{}; });
        kb.setKeyReadHook([this, &kb] {
            if (onRead) onRead();
            if (kb.pending() == 0 && !typed.empty()) {
                kb.push(typed.front());
                typed.pop_front();
            }
        });
        fakeActions();
    }
    ~XcdbTest() override {
        x.reset();
        plat.reset();
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
    }

    void fakeActions() {
        XcdbActions& a = x->actions;
        a.OpenAspiManager = [this](Xcdb&) {
            ++calls["OpenAspiManager"];
            return aspiOpens ? 1 : 0;
        };
        a.TargetScreen = [this](Xcdb& x) {
            ++calls["TargetScreen"];
            if (x.DataBuffer) x.DataBuffer[5] = 0x12; // the scan writes its INQUIRY data there
            return 0;
        };
        a.ExecuteWithDialogs = [this](Xcdb&) { ++calls["ExecuteWithDialogs"]; };
        a.ExecuteNow = [this](Xcdb&) { ++calls["ExecuteNow"]; };
        a.MapMemoryAtAddress = [this](Xcdb&) { ++calls["MapMemoryAtAddress"]; };
        a.DataEditor = [this](Xcdb& x, uint8_t* buffer, uint32_t size) {
            ++calls["DataEditor"];
            EXPECT_EQ(buffer, x.DataBuffer.get());
            EXPECT_EQ(size, 131072u);
        };
        a.AdapterScreen = [this](Xcdb&) { ++calls["AdapterScreen"]; };
        a.ShowRequestSense = [this](Xcdb&) { ++calls["ShowRequestSense"]; };
        a.ResetTarget = [this](Xcdb& x, uint8_t target) {
            ++calls["ResetTarget"];
            EXPECT_EQ(target, x.currentTarget);
            return uint16_t(0);
        };
    }

    void keys(std::initializer_list<uint16_t> codes) { typed.insert(typed.end(), codes); }
    void writeCommandFile(const std::string& content) {
        std::ofstream("scsi.cmd", std::ios::binary) << content;
    }
    static std::string commandLines(int n) { return CommandLines(n); }

    platform::TextScreen& screen() { return plat->screen(); }
    // 1-based whole-screen cell.
    platform::Cell at(int col, int row) { return screen().peek(col - 1, row - 1); }
    std::string rowText(int row, int col, int length) {
        std::string s;
        for (int i = 0; i < length; ++i)
            s.push_back(char(at(col + i, row).ch));
        return s;
    }
    std::array<platform::Cell, 2000> snapshot() {
        std::array<platform::Cell, 2000> cells;
        for (int i = 0; i < 2000; ++i)
            cells[i] = screen().peek(i % 80, i / 80);
        return cells;
    }

    std::filesystem::path dir, oldDir;
    std::unique_ptr<platform::Platform> plat;
    std::unique_ptr<Xcdb> x;
    std::deque<uint16_t> typed;
    std::function<void()> onRead;
    std::map<std::string, int> calls;
    bool aspiOpens = true;
};

} // namespace xcdb::testing
