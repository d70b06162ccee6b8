// The console library on the virtual clock: the progress bar, the timed waits (across midnight),
// the input fields with their keys, and the boxes as a terminal shows them.
#include "tests/scsi_lib/ansi_screen.h"
#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib::test {
namespace {

// Checks the console by what it writes and by how far the clock moves. Keys are queued before a
// field is opened, because the call returns only when the field is closed. Output piles up in out_
// during a test and is compared either as raw bytes or, played through AnsiScreen, as cells. The
// two colour orders swap red and blue: 14 is 8 + 6, and 6 (red and green) becomes 3, hence 8 + 3 =
// 11.
constexpr int kAnsiYellow = 11; // colour 14 as the terminal has it

class ConsoleTest : public LibFixture {
  public:
    void type(const std::string& keys) {
        for (char c : keys)
            keyboard_.push(platform::biosKeyForChar(c));
    }
    void press(uint16_t key) { keyboard_.push(key); }
    Console& console() { return lib_.console; }
};

TEST_F(ConsoleTest, ProgressBarCountsSeventeenSeconds) {
    const int64_t start = clock_->nowUs();
    console().indicate_time(17);
    const int64_t elapsed = clock_->nowUs() - start;
    // The wait may fall short of 17 s by less than one second, but may run over by no more than 1
    // ms.
    EXPECT_GT(elapsed, 16000000);
    EXPECT_LE(elapsed, 17001000);

    std::string expected = "0%       25%       50%       75%     Complete\n"
                           "---------+---------+---------+---------+\n";
    // The star counts follow 40 * k / 17 + 1, rounded down, for k from 0 to 16: k = 3 gives 7 + 1
    // = 8 and k = 16 gives 37 + 1 = 38. Each CR lets the next, longer row overwrite the last.
    for (int n : {1, 3, 5, 8, 10, 12, 15, 17, 19, 22, 24, 26, 29, 31, 33, 36, 38})
        expected += std::string(size_t(n), '*') + "\r";
    expected += "\n";
    EXPECT_EQ(out_.text(), expected);
}

// Passes calls on to a working clock except for the calendar time, which reports failure as -1. It
// keeps a reference, so the inner clock must outlive it.
class BrokenCalendar : public platform::Clock {
  public:
    explicit BrokenCalendar(platform::Clock& inner) : inner_(inner) {}
    platform::TimeOfDay timeOfDay() override { return inner_.timeOfDay(); }
    int64_t calendarTime() override { return -1; }
    platform::LocalDateTime localTime() override { return inner_.localTime(); }
    uint32_t biosTicks() override { return inner_.biosTicks(); }
    int64_t nowUs() override { return inner_.nowUs(); }
    void Idle() override { inner_.Idle(); }
    bool isVirtual() const override { return true; }
    EventId scheduleAt(int64_t dueUs, Action action) override {
        return inner_.scheduleAt(dueUs, std::move(action));
    }
    bool cancel(EventId id) override { return inner_.cancel(id); }
    void addIdleHook(std::function<void()> hook) override { inner_.addIdleHook(std::move(hook)); }

  private:
    platform::Clock& inner_;
};

TEST_F(ConsoleTest, ProgressBarEndsTheProgramWhenTheClockFails) {
    BrokenCalendar broken(*clock_);
    // The error stream is the real stderr here, since the death test runs the call in a child
    // process and matches the message against that process's stderr.
    LibraryIo io{out_.file(), stderr, {}, {}};
    Console c(broken, keyboard_, io);
    EXPECT_EXIT(c.indicate_time(17), ::testing::ExitedWithCode(1), "Get Time Fail");
}

TEST_F(ConsoleTest, WaitsCountTicksAcrossMidnight) {
    platform::VirtualClockSettings settings;
    // Three seconds before midnight, so the 5 s wait ends at 00:00:02, after the tick count has
    // gone back to 0. A wait that merely compared against start plus 91 ticks would not end on
    // time.
    settings.start = platform::LocalDateTime{1997, 6, 2, 3, 23, 59, 57};
    auto late = platform::makeVirtualClock(settings);
    platform::Keyboard keyboard(*late);
    Console c(*late, keyboard, lib_.io);
    const uint32_t ticksBefore = late->biosTicks();
    const int64_t start = late->nowUs();
    c.waitsec(5);
    // Proves that midnight really fell inside the wait; without it the time checks below could
    // pass without testing the restart.
    EXPECT_LT(late->biosTicks(), ticksBefore) << "the tick count restarted meanwhile";
    // Whole seconds counted in ticks of 1/18.2 s: the wait ends within a tick or two of the 5 s.
    EXPECT_GE(late->nowUs() - start, 5000000 - 55000);
    EXPECT_LE(late->nowUs() - start, 5000000 + 110000);

    const int64_t again = late->nowUs();
    c.waitsecChar(2);
    // The second wait begins after midnight and covers the plain case, with the same margin of one
    // tick below and two above.
    EXPECT_GE(late->nowUs() - again, 2000000 - 55000);
    EXPECT_LE(late->nowUs() - again, 2000000 + 110000);
}

TEST_F(ConsoleTest, SpinnerTurnsInYellowAtTheLineStart) {
    console().waitsecChar(9); // enough polling passes for a whole turn
    const std::string text = out_.text();
    EXPECT_EQ(text.rfind("\x1b[?25l", 0), 0u) << "cursor hidden first";
    // Each picture is drawn in colour, reset and followed by CR, so the next one lands on the same
    // cell. The four arrows may be found anywhere in the text; their order is not checked.
    EXPECT_NE(text.find("\x1b[93;40m\u25ba\x1b[0m\r"), std::string::npos);
    EXPECT_NE(text.find("\x1b[93;40m\u25bc\x1b[0m\r"), std::string::npos);
    EXPECT_NE(text.find("\x1b[93;40m\u25c4\x1b[0m\r"), std::string::npos);
    EXPECT_NE(text.find("\x1b[93;40m\u25b2\x1b[0m\r"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "\x1b[?25h");
}

TEST_F(ConsoleTest, BeepsRingTheBellForTheirLength) {
    int64_t start = clock_->nowUs();
    console().pii();
    EXPECT_GE(clock_->nowUs() - start, 100000);
    start = clock_->nowUs();
    console().bubu();
    EXPECT_GE(clock_->nowUs() - start, 120000);
    EXPECT_EQ(out_.text(), "\a\a");

    int rung = 0;
    // The hook is set after the library was built, so it has to be looked up when the beep sounds.
    lib_.io.bell = [&rung] { ++rung; };
    console().pii();
    EXPECT_EQ(rung, 1);
}

TEST_F(ConsoleTest, KeyCodes) {
    type("a");
    press(platform::key::Enter);
    press(platform::key::F1);
    press(platform::key::Up);
    EXPECT_EQ(console().getkey(), 'a');
    EXPECT_EQ(console().getkey(), 13);
    // Keys without a character come back as 256 plus the scan code, which keeps them apart from
    // characters: F1 is 256 + 59 = 315.
    EXPECT_EQ(console().getkey(), 256 + 0x3B);
    EXPECT_EQ(console().getkey(), 256 + 0x48);
}

TEST_F(ConsoleTest, EscapeSequences) {
    console().color('1', '7');
    console().locate(12, 5);
    console().locate(123, 7);
    console().locate(-5, 3);
    console().csr_off();
    console().csr_on();
    // The colour arguments are digit characters put straight after 3 and 4. A row of 123 is cut to
    // its first two digits, 12, and a row of -5 is left out, which a terminal reads as row 1.
    EXPECT_EQ(out_.text(), "\x1b[31;47m\x1b[12;5H\x1b[12;7H\x1b[;3H\x1b[?25l\x1b[?25h");
}

// Into a file or a pipe only the text goes: no cursor, position or colour sequences.
TEST_F(ConsoleTest, NoControlsWhenTheOutputIsNoTerminal) {
    lib_.io.controls = false;
    console().color('1', '7');
    console().locate(12, 5);
    console().csr_off();
    console().textcolor(14);
    console().cputs("ok");
    EXPECT_EQ(console().t_box_cls(3, 10, 3, 13), 0);
    console().indicate_time(2);
    console().csr_on();
    // The three blanks after "ok" are the cleared box, columns 10 to 12. CR and LF count as text
    // and stay, and two seconds give 1 and then 40 / 2 + 1 = 21 stars.
    EXPECT_EQ(out_.text(), "ok   0%       25%       50%       75%     Complete\n"
                           "---------+---------+---------+---------+\n*\r" +
                               std::string(21, '*') + "\r\n");
}

TEST_F(ConsoleTest, BoxClearBlanksColumnsX1ToX2Less1) {
    console().cputs("");
    for (int row = 1; row <= 6; ++row) {
        console().gotoxy(1, row);
        console().cputs(std::string(30, 'x').c_str());
    }
    console().textbackground(4);
    EXPECT_EQ(console().t_box_cls(3, 10, 5, 20), 0);
    AnsiScreen screen(out_.text());
    for (int row = 3; row <= 5; ++row) {
        // The twelve cells from column 9 to 20 show both edges: column 10 is the first one
        // cleared, and column 20, given as x2, keeps its x.
        EXPECT_EQ(screen.row(row, 9, 12), "x" + std::string(10, ' ') + "x") << row;
        EXPECT_EQ(screen.cell(row, 10).bg, 0);
    }
    EXPECT_EQ(screen.row(2, 9, 12), std::string(12, 'x'));
    EXPECT_EQ(screen.row(6, 9, 12), std::string(12, 'x'));
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorCol(), 10);
    EXPECT_TRUE(screen.cursorVisible());
    EXPECT_EQ(console().background(), 4) << "the caller's background comes back";

    const size_t before = out_.text().size();
    // Refused before drawing: bottom above top, right before left, row 0, row 26 and column 81.
    // The last call below shows that row 25 and column 80 are still allowed.
    EXPECT_EQ(console().t_box_cls(5, 10, 3, 20), -1);
    EXPECT_EQ(console().t_box_cls(1, 20, 1, 10), -1);
    EXPECT_EQ(console().t_box_cls(0, 1, 1, 10), -1);
    EXPECT_EQ(console().t_box_cls(24, 1, 26, 10), -1);
    EXPECT_EQ(console().t_box_cls(1, 1, 1, 81), -1);
    EXPECT_EQ(out_.text().size(), before) << "nothing drawn";
    EXPECT_EQ(console().t_box_cls(25, 1, 25, 80), 0);
}

TEST_F(ConsoleTest, DecimalFieldBeepsOutOfRangeAndTakesBackspace) {
    uint8_t value = 7;
    // 256 does not fit a byte, so Enter beeps and leaves the field open with its digits. Backspace
    // makes it 25, the 5 makes it 255, and the second Enter is accepted.
    type("256");
    press(platform::key::Enter);
    press(platform::key::Backspace);
    type("5");
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_char(&value, 3, 10, 4), 13);
    EXPECT_EQ(value, 255);
    AnsiScreen screen(out_.text());
    EXPECT_EQ(screen.bells(), 1);
    EXPECT_EQ(screen.row(4, 10, 3), "255");
    EXPECT_EQ(screen.cell(4, 10).fg, kAnsiYellow);
    EXPECT_EQ(screen.cell(4, 10).bg, 0);
    EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(ConsoleTest, DecimalFieldShowsItsValueUntilTheFirstKey) {
    uint8_t value = 42;
    press(platform::key::Esc);
    EXPECT_EQ(console().inp_char(&value, 3, 10, 4), 27);
    EXPECT_EQ(value, 42);
    // Before the first key: black on yellow, right-aligned in the field.
    const std::string text = out_.text();
    // The text is cut at the first cursor move to the field after " 42" was written, which leaves
    // the screen as it stood before Esc redrew it.
    AnsiScreen opened(text.substr(0, text.find("\x1b[4;10H", text.find(" 42"))));
    EXPECT_EQ(opened.row(4, 10, 3), " 42");
    EXPECT_EQ(opened.cell(4, 11).fg, 0);
    EXPECT_EQ(opened.cell(4, 11).bg, kAnsiYellow);
}

TEST_F(ConsoleTest, EscRestoresTheValueShownWhenTheFieldOpened) {
    uint8_t u = 42;
    type("17");
    press(platform::key::Esc);
    EXPECT_EQ(console().inp_char(&u, 3, 10, 4), 27);
    EXPECT_EQ(u, 42);
    // After Esc the old value is also drawn again, over the typed 17 and from the left edge of the
    // field.
    EXPECT_EQ(AnsiScreen(out_.text()).row(4, 10, 2), "42");

    int8_t s = -5;
    type("-1");
    press(platform::key::Esc);
    EXPECT_EQ(console().inp_charMinus(&s, 3, 10, 5), 27);
    EXPECT_EQ(s, -5);

    uint8_t h = 0x3C;
    type("F");
    press(platform::key::Esc);
    EXPECT_EQ(console().inp_char_h(&h, 2, 10, 6), 27);
    EXPECT_EQ(h, 0x3C);

    char text[32] = "abc";
    type("xy");
    press(platform::key::Esc);
    EXPECT_EQ(console().inp_str(text, 8, 10, 7), 27);
    EXPECT_STREQ(text, "abc");
}

TEST_F(ConsoleTest, SignedFieldTakesTheMinusFirstOnly) {
    int8_t value = 0;
    // The minus takes one of the three places, so the 3 finds no room and the value is -12.
    type("-123");
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_charMinus(&value, 3, 10, 4), 13);
    EXPECT_EQ(value, -12);
    EXPECT_EQ(AnsiScreen(out_.text()).row(4, 10, 3), "-12");

    type("1-2");
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_charMinus(&value, 3, 10, 4), 13);
    EXPECT_EQ(value, 12) << "a later minus is ignored";

    type("-");
    press(platform::key::Backspace);
    type("99");
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_charMinus(&value, 3, 10, 4), 13);
    EXPECT_EQ(value, 99) << "the minus went with the backspace";

    // -129 is below the int8_t range, so the first Enter does not close the field. Backspace
    // leaves -12, which the second Enter takes.
    type("-129");
    press(platform::key::Enter);
    press(platform::key::Backspace);
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_charMinus(&value, 4, 10, 4), 13);
    EXPECT_EQ(value, -12);
}

TEST_F(ConsoleTest, HexFieldEchoesUpperCase) {
    uint8_t value = 0;
    // G is no hex digit and is dropped, which leaves A1.
    type("aG1");
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_char_h(&value, 2, 10, 4), 13);
    EXPECT_EQ(value, 0xA1);
    EXPECT_EQ(AnsiScreen(out_.text()).row(4, 10, 2), "A1");

    // Three places allow 1FF, which is 511 and too big for a byte; Enter is refused until
    // Backspace makes it 1F.
    type("1FF");
    press(platform::key::Enter);
    press(platform::key::Backspace);
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_char_h(&value, 3, 10, 4), 13);
    EXPECT_EQ(value, 0x1F);
}

TEST_F(ConsoleTest, TextFieldTakesPrintablesUpToItsWidth) {
    char text[32] = "old";
    // The first key replaces "old". Six places take "Hi, 9!", the rest is ignored, F1 adds
    // nothing, and Backspace removes the exclamation mark.
    type("Hi, 9!xyz");
    press(platform::key::F1);
    press(platform::key::Backspace);
    press(platform::key::Enter);
    EXPECT_EQ(console().inp_str(text, 6, 10, 4), 13);
    EXPECT_STREQ(text, "Hi, 9");
    EXPECT_FALSE(AnsiScreen(out_.text()).cursorVisible());
}

TEST_F(ConsoleTest, FieldOffTheScreenIsRefused) {
    uint8_t value = 1;
    // Three places from column 79 would reach column 81. The result -2 is distinct from the key
    // codes 13 and 27, and no key is read.
    EXPECT_EQ(console().inp_char(&value, 3, 79, 4), -2);
    char text[8] = "";
    EXPECT_EQ(console().inp_str(text, 3, 10, 26), -2);
}

TEST_F(ConsoleTest, BoxedTitlesAndFrames) {
    console().dspwin("TITLE", 2, 10, 15, 1);
    console().dspwin_cnt("CENTRE", 10, 15, 1);
    // The frame takes its column before its row, unlike dspwin. Width 4 is the inside, 6 with the
    // borders; 3 is the distance from the top row 15 to the bottom row 18.
    console().dsp_frame(5, 15, 4, 3);
    AnsiScreen s(out_.text());
    EXPECT_EQ(s.row(2, 10, 7), "╔═════╗");
    EXPECT_EQ(s.row(3, 10, 7), "║TITLE║");
    EXPECT_EQ(s.row(4, 10, 7), "╚═════╝");
    EXPECT_EQ(s.row(10, 35, 8), "╔══════╗"); // (80 - 6) / 2 - 2 = 35
    EXPECT_EQ(s.row(11, 35, 8), "║CENTRE║");
    EXPECT_EQ(s.row(15, 5, 6), "╔════╗");
    EXPECT_EQ(s.row(16, 5, 6), "║    ║");
    EXPECT_EQ(s.row(17, 5, 6), "║    ║");
    EXPECT_EQ(s.row(18, 5, 6), "╚════╝");
}

TEST_F(ConsoleTest, EightBytesAsHexAndCharacters) {
    const uint8_t bytes[8] = {0x41, 0x07, 0x0D, 0x42, 0x09, 0x01, 0xC9, 0x0E};
    console().gotoxy(1, 3);
    console().disp8char(bytes, 10, 14, 1);
    AnsiScreen s(out_.text());
    EXPECT_EQ(s.row(3, 1, 39), "   41 07 0d 42 09 01 c9 0e             ");
    // Bytes 0x07, 0x0D and 0x09 leave no cell here. The other five take a sign and a blank each,
    // ten cells in all, with code page 437 pictures for 0x01, 0xC9 and 0x0E.
    EXPECT_EQ(s.row(3, 40, 10), "A B ☺ ╔ ♫ ");
    EXPECT_EQ(s.cell(3, 4).fg, 10);
    EXPECT_EQ(s.cell(3, 40).fg, kAnsiYellow);
    EXPECT_EQ(s.cell(3, 1).bg, 4); // colour 1, blue
    EXPECT_EQ(out_.text().substr(out_.text().size() - 6), "\n\r\x1b[0m");
}

} // namespace
} // namespace scsi_lib::test
