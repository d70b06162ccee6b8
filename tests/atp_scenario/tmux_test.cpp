// atpZ47 on a real terminal: tmux gives it an 80x25 pane, keys go in with send-keys and the screen
// comes back with capture-pane. This waits for a real program, so it polls real time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/atp_scenario/main_screen.h"

namespace {

// status is the raw wait status from pclose, not an exit code: 0 means a normal exit with 0, and
// -1 stays when the command could not be started.
struct Output {
    int status = -1;
    std::string text;
};

// Blocks until the command closes its output. The pipe is read to its end before pclose, so a long
// output cannot stall the command.
Output shell(const std::string& command) {
    Output out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.text.append(buf, n);
    out.status = pclose(p);
    return out;
}

// Owns a tmux server of its own. The process ID in the socket name keeps it apart from the user's
// sessions and from parallel test runs, and the destructor ends the server together with what runs
// in it.
class Tmux {
  public:
    Tmux() : socket_("atp-e-" + std::to_string(getpid())) {}
    ~Tmux() { run("kill-server"); }
    // The command is put between single quotes, so it must not contain one. The session is
    // detached: this returns while the program is still starting.
    bool start(const std::string& command) {
        return run("new-session -d -s atp -x 80 -y 25 '" + command + "'").status == 0;
    }
    std::string capture() { return run("capture-pane -p -t atp").text; }
    // Takes tmux key names separated by blanks, so "5 Enter Enter" is three keys.
    void keys(const std::string& keys) { run("send-keys -t atp " + keys); }
    // Polls up to 200 times, 50 ms apart: about 10 seconds plus the time of the captures. Text
    // already on the screen matches at once, so wait for something that only the last key can
    // bring.
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    Output run(const std::string& args) {
        return shell("LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
    }
    std::string socket_;
};

// Blank rows in the middle stay in the result, so the index is the screen row.
std::vector<std::string> rows(const std::string& screen) {
    std::vector<std::string> out;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// capture-pane drops the blanks at the end of a row.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(AtpInTmux, MainScreenAndTheKeysOfTheMainLoop) {
    if (shell("command -v tmux >/dev/null 2>&1").status != 0) GTEST_SKIP() << "tmux is not installed";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("atp_tmux_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Tmux tmux;
    // The pane's own shell expands $? after the program has ended. The sleep keeps the pane open,
    // since tmux would close it with its last screen before that could be captured.
    ASSERT_TRUE(tmux.start("cd " + dir.string() + " && TERM=xterm-256color " + ATP_PROGRAM +
                           " --bus=sim /F:" + ATP_SOURCE_DIR +
                           "/examples/z47r.set /N:LINE1,KRZ47R; echo atpZ47 ended with $?; sleep 30"));
    ASSERT_TRUE(tmux.waitFor("EXIT[ESC]")) << tmux.capture();
    std::vector<std::string> screen = rows(tmux.capture());
    ASSERT_GE(screen.size(), 25u);
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(trimmed(screen[size_t(r)]), trimmed(atp_scenario::kMainScreen[r])) << "row " << r;

    tmux.keys("M-s");
    ASSERT_TRUE(tmux.waitFor(" Test Setting ")) << tmux.capture();
    tmux.keys("Space");
    ASSERT_TRUE(tmux.waitFor(" Drive Spec. ")) << tmux.capture();
    tmux.keys("Space");
    tmux.keys("M-h");
    ASSERT_TRUE(tmux.waitFor("CD-R TEST Program Ver 0.98")) << tmux.capture();
    tmux.keys("Space");
    tmux.keys("M-i");
    ASSERT_TRUE(tmux.waitFor("Change Initiator_ID [7] =")) << tmux.capture();
    tmux.keys("5 Enter Enter");
    ASSERT_TRUE(tmux.waitFor("I.ID:5 | T.ID:6]")) << tmux.capture();
    EXPECT_EQ(trimmed(rows(tmux.capture())[1]), trimmed(atp_scenario::kMainScreen[1])); // windows restored
    // A terminal sends Alt-N as ESC followed by n. Waiting for the question before sending n keeps
    // the two from being read as one Alt key.
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.waitFor("Quit ATP program? Are you sure?(y/n)")) << tmux.capture();
    tmux.keys("n");
    // The prompt must be back before the next Escape, or the wait after it could match the old
    // question.
    ASSERT_TRUE(tmux.waitFor("Select EXEC[SPACE]")) << tmux.capture();
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.waitFor("Quit ATP program?")) << tmux.capture();
    tmux.keys("y");
    ASSERT_TRUE(tmux.waitFor("atpZ47 ended with 0")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Exit Z47R PrePro Program."), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
