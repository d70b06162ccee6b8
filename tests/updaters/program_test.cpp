// The built programs as an operator or a script starts them: the simulated bench on the virtual
// clock, images made with z47image, the answer on standard input; and Z47UPD in a real terminal
// (tmux), as the operator sees it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform_screendemo/run_command.h"

namespace {

using demo_test::runCommand;

class UpdaterProgram : public ::testing::Test {
  public:
    UpdaterProgram() {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("updater_program_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~UpdaterProgram() override { std::filesystem::remove_all(dir_); }

    std::string image(const char* size, const char* revision, const char* date) {
        const std::string path = (dir_ / (std::string("krz47r-") + revision + ".bin")).string();
        const auto made = runCommand(std::string(Z47IMAGE_PATH) + " --size " + size + " --revision " +
                                     revision + " --date '" + date + "' " + path + " 2>&1");
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }
    // Runs a program in the temporary folder; standard error goes to a file of its own.
    demo_test::CommandResult run(const std::string& program, const std::string& args,
                                 const std::string& input) {
        const std::string err = (dir_ / "stderr.txt").string();
        auto result = runCommand("cd " + dir_.string() + " && " + input + " | " + program +
                                 " --bus=sim --clock=virtual " + args + " 2>" + err);
        std::ifstream in(err);
        errText = std::string((std::istreambuf_iterator<char>(in)), {});
        return result;
    }

    std::filesystem::path dir_;
    std::string errText;
};

TEST_F(UpdaterProgram, Z47updUpdatesTheSimulatedDrive) {
    const std::string path = image("256", "2.01", "1997/06/30 ");
    const auto r = run(Z47UPD_PATH, path + " 6", "printf y");
    EXPECT_EQ(r.status, 0) << r.output << errText;
    const size_t done = r.output.find("\n Update was successfully completed !!!\n\nNow.....\n");
    ASSERT_NE(done, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Version  : 1.08\n"), std::string::npos);
    EXPECT_NE(r.output.find("Version  : 2.01\nDate     : 1997/06/30 \n", done), std::string::npos)
        << r.output;
    EXPECT_EQ(errText, "");
    // Output into a pipe carries no terminal controls (the cursor is hidden only on a terminal).
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
}

TEST_F(UpdaterProgram, Z47updRefusals) {
    const std::string path = image("512", "3.00", "1997/09/15 ");
    auto r = run(Z47UPD_PATH, "", "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Ver 1.00                |\n"), std::string::npos);
    EXPECT_NE(r.output.find("+\nUsage :  Z47UPD <binary file> <Target SCSI ID>\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(errText.find('\a'), std::string::npos) << "the beep is for a terminal, not a file";

    r = run(Z47UPD_PATH, "missing.bin 6", "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Cannot Open Binary File\n"), std::string::npos);

    r = run(Z47UPD_PATH, path + " 6", "printf n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Version  : 1.08\n"), std::string::npos);
    EXPECT_EQ(r.output.find("WRITE"), std::string::npos);
    EXPECT_EQ(r.output.find("updating"), std::string::npos);

    // Input that ends at the question: a refusal with the beep.
    r = run(Z47UPD_PATH, path + " 6", "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Do you want to UPDATE ?[y/n]\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("updating"), std::string::npos);
    EXPECT_EQ(errText.find('\a'), std::string::npos) << "the beep is for a terminal, not a file";

    // A screen dump would hold only the last rows of what a line-mode program printed.
    r = run(Z47UPD_PATH, "--screen=screen.txt " + path + " 6", "printf y");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(errText.find("Z47UPD: --screen=FILE is for the full-screen programs"), std::string::npos)
        << errText;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "screen.txt"));

    r = run(Z47UPD_PATH, path + " 2", "printf y");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Target was not detected\n"), std::string::npos) << r.output;
}

TEST_F(UpdaterProgram, RomwriteRunsUnattended) {
    const std::string small = image("256", "2.01", "1997/06/30 ");
    const std::string large = image("512", "3.00", "1997/09/15 ");
    // No input at all: a program that asked would end for want of a key.
    auto r = run(ROMWRITE_PATH, large + " 6", "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("+\nBinary File size mismatch\n"), std::string::npos) << r.output;

    r = run(ROMWRITE_PATH, small + " 6", "true");
    EXPECT_EQ(r.status, 0) << r.output << errText;
    EXPECT_NE(
        r.output.find("\nNow, Firmware is updating.\nPlease wait untill your drive's LED goes to GREEN.\n\n"),
        std::string::npos);
    EXPECT_EQ(r.output.find("Target is"), std::string::npos);
}

// The built programs over --trace: a mistyped ID or another device at the ID gets no WRITE BUFFER
// (the service bench has a disk at 0).
TEST_F(UpdaterProgram, NoImageForAnythingButTheDrive) {
    const std::string path = image("256", "2.01", "1997/06/30 ");
    struct Case {
        const char* id;
        const char* expected; // the last line of the output
    };
    const Case cases[] = {{"abc", nullptr}, {"8", nullptr},  {"-1", nullptr},
                          {"6x", nullptr},  {"0", "Target is not a KRZ47R: QUANTA  LPS540S         \n"}};
    for (const char* program : {Z47UPD_PATH, ROMWRITE_PATH}) {
        const std::string name = std::filesystem::path(program).filename().string();
        for (const Case& c : cases) {
            const std::string trace = (dir_ / "bus.trace").string();
            std::filesystem::remove(trace);
            const auto r = run(program, "--trace=" + trace + " " + path + " " + c.id, "printf y");
            EXPECT_EQ(r.status, 1) << name << " " << c.id << "\n" << r.output;
            const std::string last = c.expected ? c.expected : "Usage :  " + name + " <binary file> <Target SCSI ID>\n";
            EXPECT_TRUE(r.output.size() >= last.size() && r.output.substr(r.output.size() - last.size()) == last)
                << name << " " << c.id << "\n" << r.output;
            std::ifstream in(trace);
            const std::string lines((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(lines.find(" cdb 3B "), std::string::npos) << name << " " << c.id << "\n" << lines;
            if (c.expected) {
                EXPECT_NE(lines.find("0:0:0 cdb 12 "), std::string::npos) << name << "\n" << lines;
            }
        }
    }
}

// tmux gives the program an 80x25 terminal; this waits for a real program, so it polls real time.
class TmuxPane {
  public:
    TmuxPane() : socket_("krz-upd-" + std::to_string(getpid())) {}
    ~TmuxPane() { tmux("kill-server"); }
    bool start(const std::string& command) {
        return tmux("new-session -d -s upd -x 80 -y 60 '" + command + "'").status == 0;
    }
    std::string capture() { return tmux("capture-pane -p -J -S -60 -t upd").output; }
    void keys(const std::string& keys) { tmux("send-keys -t upd " + keys); }
    std::string cursorFlag() { return tmux("display -p -t upd '#{cursor_flag}'").output; }
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    demo_test::CommandResult tmux(const std::string& args) {
        return runCommand("LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
    }
    std::string socket_;
};

TEST_F(UpdaterProgram, Z47updInARealTerminal) {
    if (runCommand("command -v tmux >/dev/null 2>&1").status != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string path = image("256", "2.01", "1997/06/30 ");
    TmuxPane pane;
    ASSERT_TRUE(pane.start("cd " + dir_.string() + "; TERM=xterm-256color " + Z47UPD_PATH +
                           " --bus=sim --clock=virtual " + path + " 6; echo status $?; sleep 30"));
    ASSERT_TRUE(pane.waitFor("Do you want to UPDATE ?[y/n]")) << pane.capture();
    pane.keys("y");
    ASSERT_TRUE(pane.waitFor("status 0")) << pane.capture();
    const std::string screen = pane.capture();
    // Each banner line on a line of its own, the question answered, the bar at its end.
    const std::string border = "+" + std::string(78, '-') + "+\n";
    EXPECT_EQ(screen.substr(0, 2 * 81 + 81),
              border +
                  "|        Flash ROM updater for TAVO KRZ47R series      Ver 1.00"
                  "                |\n" +
                  "|" + std::string(78, ' ') + "|\n")
        << screen;
    EXPECT_NE(screen.find("Do you want to UPDATE ?[y/n]y\n\nNow, Firmware is updating.\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("---------+---------+---------+---------+\n" + std::string(38, '*') + "\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(
        screen.find("completed !!!\n\nNow.....\nTarget is: TAVO    CD-R KRZ47R     \nVersion  : 2.01\n"),
        std::string::npos)
        << screen;
    EXPECT_EQ(pane.cursorFlag(), "1\n") << "the cursor is shown again";
}

} // namespace
