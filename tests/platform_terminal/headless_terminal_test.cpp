/*
 * Runs a terminal without a display from a key script on a virtual clock, and checks the keys, the
 * waits, the screen file and the refusal of bad scripts. The fixture's open() puts the script into
 * a temporary file, builds the terminal, connects it to clock, screen, text and keyboard, and
 * starts it; from then on a test pulls keys through the keyboard. Waits are measured in the
 * clock's microseconds, so a script that waits for days still runs at once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_wiring.h"

namespace platform {
namespace {

// Owns one file on disk: mkstemp replaces the X's in name with a unique ending, and the destructor
// removes that path.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& text = {}) {
        std::string name = ::testing::TempDir() + "krz-headless-XXXXXX";
        const int fd = mkstemp(name.data());
        path = name;
        if (fd >= 0) {
            if (!text.empty() && write(fd, text.data(), text.size()) < 0) path.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string read() const {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

struct HeadlessTest : ::testing::Test {
    // Declaration order matters: text is bound to screen and keyboard to *clock, so those two must
    // be constructed earlier and destroyed later.
    std::unique_ptr<Clock> clock = makeVirtualClock();
    TextScreen screen;
    TextLib text{screen};
    Keyboard keyboard{*clock};
    std::unique_ptr<Terminal> terminal;

    void open(const std::string& script, const std::string& screenFile = {}) {
        keys = std::make_unique<TempFile>(script);
        std::string error;
        terminal = makeHeadlessTerminal(*clock, keys->path, screenFile, error);
        ASSERT_TRUE(terminal) << error;
        connectTerminal(*terminal, *clock, screen, &text, keyboard);
        // The second function runs when a key is read after the script has ended; exhausted counts
        // those calls.
        keyboard.setExhaustedHandler([this](bool) { return terminal->inputExhausted(); },
                                     [this] { ++exhausted; });
        terminal->start();
    }
    std::unique_ptr<TempFile> keys;
    int exhausted = 0;
};

TEST_F(HeadlessTest, KeysComeInOrderAndThenTheScriptRunsOut) {
    open("\"ab\" <Alt-E> <KP0>");
    // High byte scan code, low byte character: 'a' is 1Eh and 61h. Alt-E has no character, so its
    // low byte is 0.
    EXPECT_EQ(keyboard.readKey(), 0x1E61);
    EXPECT_EQ(keyboard.readKey(), 0x3062);
    EXPECT_EQ(keyboard.readKey(), 0x1200);
    EXPECT_EQ(keyboard.readKey(), key::Keypad0);
    // The script is used up with its last key, but the handler waits for the next read.
    EXPECT_TRUE(terminal->inputExhausted());
    EXPECT_EQ(exhausted, 0);
    keyboard.readKey();
    EXPECT_EQ(exhausted, 1);
}

TEST_F(HeadlessTest, WaitHoldsTheNextKeyBackInClockTime) {
    open("<Space> <wait 500> <Esc>");
    EXPECT_EQ(keyboard.readKey(), key::Space);
    const int64_t spaceAt = clock->nowUs();
    int polls = 0;
    while (!keyboard.keyWaiting()) {
        clock->Idle();
        ++polls;
    }
    const int64_t escAt = clock->nowUs();
    EXPECT_GE(escAt - spaceAt, 500000);
    EXPECT_LT(escAt - spaceAt, 502000);
    // With the 502000 us limit above, more than 400 passes means about 1.25 ms or less per pass: a
    // wait that is polled is not jumped over.
    EXPECT_GT(polls, 400);
    EXPECT_EQ(keyboard.readKey(), key::Esc);
    EXPECT_EQ(exhausted, 0); // keyWaiting found a key each time it was asked while keys remained
}

// A long wait costs a few passes of the program's key wait, not one per millisecond; a busy wait
// with a time-out meanwhile still ends on time.
TEST_F(HeadlessTest, LongWaitIsSkippedWithoutJumpingPastATimeOut) {
    // 999999999 ms is over eleven days of clock time.
    open("<Space> <wait 999999999> <Esc> <wait 999999999>");
    int passes = 0;
    clock->addIdleHook([&] { ++passes; });
    EXPECT_EQ(keyboard.readKey(), key::Space);
    const int64_t spaceAt = clock->nowUs();
    while (clock->nowUs() - spaceAt < 500000 && !keyboard.keyWaiting())
        clock->Idle();
    EXPECT_LT(clock->nowUs() - spaceAt, 502000) << "the time-out, not the key";
    passes = 0;
    // A blocking read may skip ahead, so the rest of the wait takes fewer than 5 idle passes.
    EXPECT_EQ(keyboard.readKey(), key::Esc);
    EXPECT_GE(clock->nowUs() - spaceAt, 999999999000);
    EXPECT_LT(passes, 5);
    keyboard.readKey(); // the trailing wait, then the end
    EXPECT_EQ(exhausted, 1);
    EXPECT_LT(passes, 10);
}

TEST_F(HeadlessTest, FlushingTheBufferDoesNotSwallowTheScript) {
    open("<F1> <Enter> <Esc>");
    EXPECT_EQ(keyboard.readKey(), key::F1);
    // The buffer must look empty right after F1, although two keys remain in the script; otherwise
    // this loop would eat Enter.
    while (keyboard.keyWaiting())
        keyboard.readKey(); // how the programs flush
    EXPECT_EQ(keyboard.readKey(), key::Enter);
    EXPECT_EQ(keyboard.readKey(), key::Esc);
}

TEST_F(HeadlessTest, KeypadZeroFollowsNumLock) {
    open("<KP0> <KP0>");
    EXPECT_EQ(keyboard.readKey(), key::Keypad0);
    // The same script word now gives another key, so it is translated on delivery, not when the
    // script is loaded.
    keyboard.setShiftState(0);
    EXPECT_EQ(keyboard.readKey(), key::Insert);
}

TEST_F(HeadlessTest, TrailingWaitDelaysTheEnd) {
    open("<Enter> <wait 100>");
    EXPECT_EQ(keyboard.readKey(), key::Enter);
    const int64_t start = clock->nowUs();
    keyboard.readKey();
    EXPECT_EQ(exhausted, 1);
    EXPECT_GE(clock->nowUs() - start, 100000);
}

TEST_F(HeadlessTest, ScreenFileWrittenOnceAtStop) {
    TempFile out;
    open("", out.path);
    text.gotoXY(1, 1);
    text.textColor(14);
    text.textBackground(1);
    text.putText("\xC9\xCD\xBB OK");
    terminal->stop(screen);
    const std::string file = out.read();
    // Code page 437 bytes come out as UTF-8, without colours. Six cells are written, and 74 blanks
    // fill the row to 80 columns.
    EXPECT_EQ(file.substr(0, file.find('\n')), "╔═╗ OK" + std::string(74, ' '));
    text.putText("later");
    terminal->stop(screen);
    EXPECT_EQ(out.read(), file);
}

TEST_F(HeadlessTest, ScreenFileThatCannotBeWrittenIsAFailure) {
    open("", "/nonexistent/folder/screen.txt");
    // The path is not tried before stop(), so a bad one shows up only there.
    EXPECT_FALSE(terminal->failed());
    ::testing::internal::CaptureStderr();
    terminal->stop(screen);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": cannot write the screen file /nonexistent/folder/screen.txt: No such file or directory\n");
    EXPECT_TRUE(terminal->failed());
}

TEST(HeadlessTerminal, BadScriptsAreRefusedWithTheReason) {
    auto clock = makeVirtualClock();
    std::string error;
    EXPECT_FALSE(makeHeadlessTerminal(*clock, "/nonexistent/keys", "", error));
    EXPECT_NE(error.find("/nonexistent/keys"), std::string::npos);
    TempFile bad("<Enter>\n<Nope>");
    EXPECT_FALSE(makeHeadlessTerminal(*clock, bad.path, "", error));
    EXPECT_NE(error.find("line 2: unknown key <Nope>"), std::string::npos) << error;
    // Larger than the cap, or without end: refused without reading it all.
    TempFile huge(std::string(kKeyScriptMaxBytes + 1, ' '));
    EXPECT_FALSE(makeHeadlessTerminal(*clock, huge.path, "", error));
    EXPECT_EQ(error, "the key script " + huge.path + " is larger than 1048576 bytes");
    EXPECT_FALSE(makeHeadlessTerminal(*clock, "/dev/zero", "", error));
    EXPECT_EQ(error, "the key script /dev/zero is larger than 1048576 bytes");
    // "<Enter>" has 7 characters, so this script is exactly as long as the cap and must still be
    // accepted.
    TempFile full(std::string(kKeyScriptMaxBytes - 7, ' ') + "<Enter>");
    EXPECT_TRUE(makeHeadlessTerminal(*clock, full.path, "", error)) << error;
}

} // namespace
} // namespace platform
