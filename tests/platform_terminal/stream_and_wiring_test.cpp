#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_wiring.h"

namespace platform {
namespace {

// The bell is a byte for a terminal: into a file or a pipe it would only be a stray control in a log.
// In a child, whose standard output and error the test chooses: a pipe, a file, a terminal.
TEST(StreamTerminal, BellOnlyToATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    struct Case {
        const char* what;
        int out, err;      // what standard output and error are
        bool rings;        // the bell reaches the terminal
    };
    const Case cases[] = {
        {"both a pipe", pipeFds[1], pipeFds[1], false},
        {"error a terminal", pipeFds[1], slave, true},
        {"output a terminal, error a pipe", slave, pipeFds[1], true},
    };
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (const Case& c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(c.out, STDOUT_FILENO);
            dup2(c.err, STDERR_FILENO);
            makeStreamTerminal()->bell();
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        char got[16] = {};
        const ssize_t fromTerminal = read(master, got, sizeof got);
        EXPECT_EQ(fromTerminal == 1 && got[0] == '\a', c.rings) << c.what;
        const ssize_t fromPipe = read(pipeFds[0], got, sizeof got);
        EXPECT_LE(fromPipe, 0) << c.what << ": a byte went into the pipe";
    }
    for (int fd : {master, slave, pipeFds[0], pipeFds[1]})
        close(fd);
}

// Standard input is the process's own: the stream terminal runs in a child that reads a pipe.
TEST(StreamTerminal, KeysFromStandardInputUntilItEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char input[] = "y\r\n\x03\x1b[A\n";
    ASSERT_EQ(write(fds[1], input, sizeof input - 1), ssize_t(sizeof input - 1));
    close(fds[1]);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        auto clock = makeVirtualClock();
        Keyboard keyboard(*clock);
        TextScreen screen;
        auto terminal = makeStreamTerminal();
        terminal->start();
        connectTerminal(*terminal, *clock, screen, nullptr, keyboard);
        const uint16_t want[] = {0x1579, key::Enter, key::CtrlC, key::Up, key::Enter};
        for (uint16_t code : want)
            if (keyboard.readKey() != code) _exit(10);
        const bool exhausted = terminal->inputExhausted() && !keyboard.keyWaiting();
        terminal->stop(screen);
        _exit(exhausted ? 0 : 11);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class CountingTerminal : public Terminal {
  public:
    void start() override {}
    void refresh(TextScreen&) override { ++refreshes; }
    void pumpInput(Keyboard& keyboard) override {
        ++pumps;
        if (pumps == 3) keyboard.push(key::Enter);
    }
    void bell() override { ++bells; }
    void stop(TextScreen&) override {}
    int refreshes = 0, pumps = 0, bells = 0;
};

TEST(TerminalWiring, RefreshBeforeEveryKeyReadAndAtMostOncePerIntervalFromIdle) {
    auto clock = makeVirtualClock();
    TextScreen screen;
    TextLib text(screen);
    Keyboard keyboard(*clock);
    CountingTerminal terminal;
    connectTerminal(terminal, *clock, screen, &text, keyboard, 60 * 1000); // a minute: never from Idle here
    for (int i = 0; i < 1000; ++i)
        clock->Idle();
    EXPECT_EQ(terminal.refreshes, 0);
    EXPECT_EQ(terminal.pumps, 0);
    EXPECT_EQ(keyboard.readKey(), key::Enter);
    EXPECT_EQ(terminal.refreshes, 1);
    EXPECT_EQ(terminal.pumps, 3);
    text.putChar('\a');
    EXPECT_EQ(terminal.bells, 1);
}

class ScriptedCountingTerminal : public CountingTerminal {
  public:
    bool scripted() const override { return true; }
};

// A key script is never read from an idle pass: when that pass comes follows wall time, and the
// key would arrive at a different point of the clock on a loaded machine.
TEST(TerminalWiring, IdleAndKeyLooksRefreshWhenTheIntervalIsZeroAndPumpsOnlyATerminalWithoutScript) {
    for (const bool scripted : {false, true}) {
        SCOPED_TRACE(scripted);
        auto clock = makeVirtualClock();
        TextScreen screen;
        Keyboard keyboard(*clock);
        CountingTerminal plain;
        ScriptedCountingTerminal script;
        CountingTerminal& terminal = scripted ? script : plain;
        connectTerminal(terminal, *clock, screen, nullptr, keyboard, 0);
        for (int i = 0; i < 5; ++i)
            clock->Idle();
        EXPECT_EQ(terminal.refreshes, 5);
        EXPECT_EQ(terminal.pumps, scripted ? 0 : 5);
        keyboard.keyWaiting(); // looking for a key reads either kind
        EXPECT_EQ(terminal.pumps, scripted ? 1 : 6);
        // and brings a screen someone watches up to date, for a program that never idles
        EXPECT_EQ(terminal.refreshes, scripted ? 5 : 6);
    }
}

} // namespace
} // namespace platform
