// The demo on a real terminal: tmux gives it an 80x25 pane, keys go in with send-keys and the
// screen comes back with capture-pane. This waits for a real program, so it polls real time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/platform_screendemo/run_command.h"

namespace {

using demo_test::runCommand;

class TmuxSession {
  public:
    // A server of its own per session: a new one on the socket of one just killed may find it still
    // going away.
    TmuxSession() : socket_("krz-demo-" + std::to_string(getpid()) + "-" + std::to_string(++sessions_)) {}
    ~TmuxSession() { tmux("kill-server"); }

    bool start(const std::string& command) {
        return tmux("new-session -d -s demo -x 80 -y 25 '" + command + "'").status == 0;
    }
    std::string capture(const std::string& extra = {}) {
        return tmux("capture-pane -p " + extra + " -t demo").output;
    }
    void keys(const std::string& keys) { tmux("send-keys -t demo " + keys); }
    void resize(int cols, int rows) {
        tmux("resize-window -t demo -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }
    // Polls the pane until it shows text (up to 10 s).
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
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
    static inline int sessions_ = 0;
};

TEST(ScreenDemoInTmux, ShowsFramesEchoesKeysSurvivesResizeAndRestores) {
    if (runCommand("command -v tmux >/dev/null 2>&1").status != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(std::string("echo text before the screen; TERM=xterm-256color ") +
                           SCREENDEMO_PATH + "; echo demo ended with $?; sleep 30"));
    ASSERT_TRUE(tmux.waitFor("KRZ47R screen demo")) << tmux.capture();
    std::string screen = tmux.capture();
    EXPECT_NE(screen.find("╔════"), std::string::npos) << screen;
    EXPECT_NE(screen.find("══╝"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("text before the screen"), std::string::npos); // the demo has the whole screen

    tmux.keys("I F1 C-c KP0 C-PPage");
    ASSERT_TRUE(tmux.waitFor("8400h")) << tmux.capture();
    screen = tmux.capture();
    EXPECT_NE(screen.find("1749h 17/49"), std::string::npos) << screen;
    EXPECT_NE(screen.find("3B00h 3B/00 F1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("2E03h 2E/03 Ctrl-C"), std::string::npos) << screen; // a key, not the end
    EXPECT_NE(screen.find("5230h 52/30 Keypad 0"), std::string::npos) << screen;

    tmux.resize(60, 20);
    ASSERT_TRUE(tmux.waitFor("needs a terminal of 80 x 25")) << tmux.capture();
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.waitFor("KRZ47R screen demo")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("2E03h 2E/03 Ctrl-C"), std::string::npos);

    tmux.keys("Escape");
    ASSERT_TRUE(tmux.waitFor("demo ended with 0")) << tmux.capture();
    screen = tmux.capture("-S -60");
    // What was printed before is still there, and the last screen stays below it.
    const size_t before = screen.find("text before the screen");
    const size_t last = screen.find("Esc pressed: the demo has ended.");
    EXPECT_NE(before, std::string::npos) << screen;
    ASSERT_NE(last, std::string::npos) << screen;
    EXPECT_LT(before, last);
    EXPECT_NE(screen.find("011Bh 01/1B Esc"), std::string::npos) << screen;
}

// Inside the pane: waits until the demo has taken over the terminal (tmux talks to its own server).
constexpr const char* kWaitForDemo =
    "for i in $(seq 200); do tmux capture-pane -p | grep -q KRZ47R && break; sleep 0.05; done; ";

TEST(ScreenDemoInTmux, SigtermAndSighupRestoreTheTerminal) {
    if (runCommand("command -v tmux >/dev/null 2>&1").status != 0) GTEST_SKIP() << "tmux is not installed";
    for (const auto& [signal, status] : {std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
        TmuxSession tmux;
        ASSERT_TRUE(tmux.start(std::string("TERM=xterm-256color ") + SCREENDEMO_PATH +
                               " </dev/tty & pid=$!; " + kWaitForDemo + "kill -" + signal +
                               " $pid; wait $pid; echo status $?; " +
                               "stty -a | grep -o \"[-]*echo \" | sed s/^/mode:/; sleep 30"));
        ASSERT_TRUE(tmux.waitFor(std::string("status ") + status)) << signal << "\n" << tmux.capture();
        // Echo is back on: the tty modes were restored.
        EXPECT_TRUE(tmux.waitFor("mode:echo")) << signal << "\n" << tmux.capture();
        EXPECT_EQ(tmux.capture().find("mode:-echo"), std::string::npos) << signal << "\n" << tmux.capture();
    }
}

} // namespace
