/*
 * Builds complete platforms from StartupOptions and checks which parts they get, how they behave
 * and which error text a bad option gives. A test fills the options, often through simulated(),
 * calls Platform::create and then uses the result as a program would, through DOS calls, the
 * keyboard and the screen. SCSI requests go from testUnitReady() through the manager's entry to
 * the bus, with a TraceBus on it when a trace file is named, and on to the simulated bench. Screen
 * and trace files are read back once the platform has shut down, been destroyed or ended its
 * process. The tests of exhausted key scripts end the process, so they run as death tests in a
 * child.
 */
#include "wiring/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/bus/sg_adapters.h"
#include "platform/bus/trace_bus.h"
#include "sim/bench.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class Wiring : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Death tests run again in a child: the folder must not depend on the process.
        dir_ = fs::temp_directory_path() / (std::string("platform_wiring_") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // In the child of a death test the folder already exists, which create_directories() does
        // not treat as an error.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const char* name, const std::string& text = {}) {
        std::string path = (dir_ / name).string();
        // Without text only the path is made and no file is created. Screen files are named this
        // way, so what is later read from them was written by the platform.
        if (!text.empty()) std::ofstream(path) << text;
        return path;
    }
    // Virtual time lets the tests that span many seconds finish without a real wait.
    static StartupOptions simulated(const std::string& screen) {
        StartupOptions o;
        o.bus = StartupOptions::Bus::Sim;
        o.virtualClock = true;
        o.io = StartupOptions::Io::None;
        o.screenFile = screen;
        return o;
    }
    // A TEST UNIT READY through the manager's entry, as a program posts it.
    static uint8_t testUnitReady(Platform& p, uint8_t target) {
        // Static, so the memory mapped for the manager outlives the call. The fill clears the
        // status of the request before; if it stayed, the wait below would end at once.
        static std::array<uint8_t, 96> block;
        block.fill(0);
        block[srb::Command] = srb::CmdExecute;
        block[srb::Flags] = srb::FlagNoData;
        block[srb::Target] = target;
        block[srb::SenseLength] = 26;
        // The CDB bytes stay as the fill left them: six zero bytes are a TEST UNIT READY.
        block[srb::CdbLength] = 6;
        FarPtr at = p.dos().farMemory().map(block.data(), block.size());
        int h = -1;
        uint32_t done = 0;
        uint8_t entry[4];
        // The device is opened only to fetch the manager's 4-byte far entry address. The request
        // then goes by a far call to that address, so the handle can be closed first.
        EXPECT_EQ(p.dos().open("SCSIMGR$", OpenMode::Read, h), dos_error::None);
        EXPECT_EQ(p.dos().ioctlRead(h, entry, 4, done), dos_error::None);
        EXPECT_EQ(p.dos().close(h), dos_error::None);
        EXPECT_TRUE(p.dos().callFar(getLe32(entry), at));
        // The call only posts the request. Its status stays 0 until it completes, and that needs
        // the turns given by Idle().
        while (!readSrbStatus(block.data()))
            p.Idle();
        return block[srb::Status];
    }
    fs::path dir_;
};

TEST_F(Wiring, SimulatedBenchBehindTheManager) {
    std::string error;
    auto p = Platform::create(simulated(file("screen.txt")), ScreenKind::FullScreen, error);
    ASSERT_TRUE(p) << error;
    ASSERT_NE(p->bus(), nullptr);
    ASSERT_NE(p->aspi(), nullptr);
    ASSERT_NE(p->bench(), nullptr);
    EXPECT_TRUE(p->clock().isVirtual());
    EXPECT_FALSE(p->bus()->adapters().empty());
    EXPECT_NE(testUnitReady(*p, 6), 0); // the drive answers (GOOD or a unit attention)
    EXPECT_EQ(testUnitReady(*p, 5), srb_status::DoneWithError); // nobody at ID 5
    EXPECT_EQ(p->ports().inb(0x300), 0xFF);                     // --io=none
    p->text().putText("HELLO");
    // The screen file is read while p still exists, so the platform must be shut down first.
    p->shutdown();
    std::ifstream in(dir_ / "screen.txt");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.substr(0, 5), "HELLO");
}

TEST_F(Wiring, BadBenchFileAndBadKeyScript) {
    std::string error;
    StartupOptions o = simulated("");
    o.benchFile = file("bad.toml", "[[target]]\nid = \"x\"\n");
    EXPECT_FALSE(Platform::create(o, ScreenKind::FullScreen, error));
    EXPECT_FALSE(error.empty());
    // Starts from new options, so the bad bench file cannot be what makes the second create fail.
    o = simulated("");
    o.keysFile = (dir_ / "missing.keys").string();
    EXPECT_FALSE(Platform::create(o, ScreenKind::Stream, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Wiring, TraceOptionRecordsEveryRequestAndIsAbsentWhenOff) {
    std::string error;
    auto plain = Platform::create(simulated(file("s0.txt")), ScreenKind::FullScreen, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(dynamic_cast<TraceBus*>(plain->bus()), nullptr);

    StartupOptions o = simulated(file("s1.txt"));
    o.traceFile = file("trace.log", "# an earlier session\n");
    {
        auto p = Platform::create(o, ScreenKind::FullScreen, error);
        ASSERT_TRUE(p) << error;
        ASSERT_NE(dynamic_cast<TraceBus*>(p->bus()), nullptr);
        testUnitReady(*p, 6);
        EXPECT_EQ(testUnitReady(*p, 5), srb_status::DoneWithError);
    }
    // The platform was destroyed at the end of the block above, so its trace is complete.
    std::ifstream in(o.traceFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The 4 lines are the old one, the start line and one for each of the two requests.
    ASSERT_EQ(lines.size(), 4u); // appended after what was there
    EXPECT_EQ(lines[0], "# an earlier session");
    EXPECT_EQ(lines[1].rfind("# trace started 1997-06-02 ", 0), 0u) << lines[1];
    // The text stops after the first digit of the status, because the drive may answer GOOD or a
    // unit attention.
    EXPECT_NE(lines[2].find(" 0:6:0 cdb 00 00 00 00 00 00 none 0 moved 0 srb 0"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" 0:5:0 cdb 00 00 00 00 00 00 none 0 moved 0 srb 04 host 11 bus 11 "),
              std::string::npos)
        << lines[3];

    // A trace that cannot be opened makes create fail; the platform does not start without it.
    o.traceFile = (dir_ / "no-such-dir" / "trace.log").string();
    EXPECT_FALSE(Platform::create(o, ScreenKind::FullScreen, error));
    EXPECT_NE(error.find("cannot open the trace file"), std::string::npos) << error;
}

TEST_F(Wiring, NoScsiHostMeansNoManager) {
    std::vector<std::string> notes;
    if (!numberAdapters("/sys", {}, notes).empty()) GTEST_SKIP() << "this machine has SCSI host adapters";
    StartupOptions o;
    // Keeps a station file on the test machine from changing the result.
    o.stationFile.clear();
    o.io = StartupOptions::Io::None;
    o.virtualClock = true;
    o.screenFile = file("screen.txt");
    std::string error;
    auto p = Platform::create(o, ScreenKind::FullScreen, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->bus(), nullptr);
    EXPECT_EQ(p->aspi(), nullptr);
    int h = -1;
    // The platform starts without a manager, and a program learns this in the usual ways: the
    // device name is not found, and the interrupt returns with carry set and a no-adapter code.
    EXPECT_EQ(p->dos().open("SCSIMGR$", OpenMode::Read, h), dos_error::FileNotFound);
    Registers regs;
    regs.ax = 0xFF30; // execute on target 6
    regs.si = cam::Marker;
    p->dos().int86(cam::Interrupt, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.ax, cam::NoAdapter);
}

TEST_F(Wiring, TheStationFileNamesTheAdaptersUnlessTheOptionDoes) {
    StartupOptions o;
    o.io = StartupOptions::Io::None;
    o.virtualClock = true;
    o.screenFile = file("screen.txt");
    o.stationFile = file("station.conf", "# this station\nadapters = sym53c8xx, 2:0;\n");
    std::string error;
    EXPECT_FALSE(Platform::create(o, ScreenKind::FullScreen, error));
    EXPECT_EQ(error, o.stationFile + ":2: bad adapter '2:0;' (name it by driver name, host number or host:channel)");
    o.stationFile = dir_.string(); // there, but no file to read
    EXPECT_FALSE(Platform::create(o, ScreenKind::FullScreen, error));
    EXPECT_NE(error.find("cannot read the station file " + dir_.string()), std::string::npos) << error;
    // The option overrides the file, which is not read then; a bad list is named as given.
    o.adapters = "sym53c8xx";
    EXPECT_TRUE(Platform::create(o, ScreenKind::FullScreen, error)) << error;
    o.adapters = "sym 53c8xx";
    EXPECT_FALSE(Platform::create(o, ScreenKind::FullScreen, error));
    EXPECT_NE(error.find("--adapter=sym 53c8xx: bad adapter 'sym 53c8xx'"), std::string::npos) << error;
    // The simulated bench has adapters of its own: no station file is read for it.
    StartupOptions sim = simulated(file("sim.txt"));
    sim.stationFile = dir_.string();
    EXPECT_TRUE(Platform::create(sim, ScreenKind::FullScreen, error)) << error;
}

TEST_F(Wiring, ExhaustedKeyScriptEndsAWaitingProgramAtOnce) {
    std::string screen = file("screen.txt");
    StartupOptions o = simulated(screen);
    o.keysFile = file("run.keys", "\"a\" <Enter>\n");
    // Two keys are read and printed; the third readKey() finds the script at its end and leaves
    // with status 3. Status 9 would mean that create failed. The $ makes sure nothing is printed
    // after the second key.
    EXPECT_EXIT(
        {
            std::string error;
            auto p = Platform::create(o, ScreenKind::FullScreen, error);
            if (!p) std::exit(9);
            p->text().putText("WAITING");
            for (;;) {
                uint16_t key = p->keyboard().readKey();
                std::fprintf(stderr, "key %04X\n", key);
            }
        },
        ::testing::ExitedWithCode(3), "key 1E61\nkey 1C0D\n$");
    std::ifstream in(screen);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.substr(0, 7), "WAITING");
}

TEST_F(Wiring, ExhaustedKeyScriptEndsAPollingProgramOnlyWhenNothingHappens) {
    StartupOptions o = simulated(file("screen.txt"));
    o.keysFile = file("run.keys", "<Esc>\n");
    // Requests for the first 25 s keep it going; then 60 s without any end it, at 85 s: halfway
    // between two of the marks printed every 10 s.
    EXPECT_EXIT(
        {
            std::string error;
            auto p = Platform::create(o, ScreenKind::FullScreen, error);
            if (!p) std::exit(9);
            int64_t start = p->clock().nowUs();
            int64_t lastPrinted = -1;
            for (;;) {
                const int64_t elapsedUs = p->clock().nowUs() - start;
                // Whole steps of 10 s: at 83 s, t is 8 and the mark printed is t=80. The end at 85
                // s comes before t=90.
                const int64_t t = elapsedUs / 10000000;
                if (t != lastPrinted) std::fprintf(stderr, "t=%lld\n", (long long)(lastPrinted = t) * 10);
                if (elapsedUs < 25000000) testUnitReady(*p, 6);
                // Takes the one scripted key. From then on the loop only polls, and it is the lack
                // of requests that ends the program.
                if (p->keyboard().keyWaiting()) p->keyboard().readKey();
                p->Idle();
            }
        },
        ::testing::ExitedWithCode(3), "t=80\n$");
}

} // namespace
} // namespace platform
