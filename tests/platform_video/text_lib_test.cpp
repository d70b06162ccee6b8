/*
 * Checks text output through TextLib by reading the cells back from the TextScreen below it.
 * TextLib counts columns and rows from 1 inside the current window, while peek, poke and the
 * screen's cursor count from 0 over the whole screen, so the expected positions are shifted by the
 * window's corner and by one. Window, colours and position persist between calls, and many steps
 * build on the state left by the one before.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/video/text_lib.h"

namespace platform {
namespace {

// Takes screen coordinates from 0, with last included, and returns characters only; attributes
// have to be checked through peek.
std::string rowText(const TextScreen& s, int row, int first = 0, int last = 79) {
    std::string text;
    for (int col = first; col <= last; ++col)
        text += char(s.peek(col, row).ch);
    return text;
}

struct TextLibTest : ::testing::Test {
    TextScreen screen;
    TextLib text{screen};
};

TEST_F(TextLibTest, WritesRelativeToTheWindowAndWrapsAtItsRightEdge) {
    text.window(11, 6, 15, 8); // 5 columns, 3 rows
    // Window column 4 is screen column 13, so "ab" takes columns 13 and 14 and "cdefg" fills the
    // whole next row.
    text.gotoXY(4, 1);
    text.putText("abcdefg");
    EXPECT_EQ(rowText(screen, 5, 10, 14), "   ab");
    EXPECT_EQ(rowText(screen, 6, 10, 14), "cdefg");
    // The last column written: the position is already on the next row.
    EXPECT_EQ(text.whereX(), 1);
    EXPECT_EQ(text.whereY(), 3);
    EXPECT_EQ(screen.cursorCol(), 10);
    EXPECT_EQ(screen.cursorRow(), 7);
    EXPECT_EQ(rowText(screen, 6, 9, 9), " "); // nothing outside the window
    EXPECT_EQ(rowText(screen, 6, 15, 15), " ");
}

TEST_F(TextLibTest, WritingBelowTheLastRowScrollsOnlyTheWindow) {
    screen.poke(20, 2, Cell{'#', 0x07}); // outside the window, must stay
    text.window(1, 1, 10, 3);
    text.textBackground(1);
    // '\n' also returns to column 1. The fourth line has no row left, so the window moves up by
    // one and "one" is lost.
    text.putText("one\ntwo\nthree\nfour");
    EXPECT_EQ(rowText(screen, 0, 0, 9), "two       ");
    EXPECT_EQ(rowText(screen, 1, 0, 9), "three     ");
    EXPECT_EQ(rowText(screen, 2, 0, 9), "four      ");
    // 0x17 is background 1 in the high half and the default text colour 7 in the low half.
    EXPECT_EQ(screen.peek(9, 2).attr, 0x17); // the blank row comes in the current background
    EXPECT_EQ(screen.peek(20, 2).ch, '#');
    // Filling the last cell of the window scrolls it at once.
    text.gotoXY(1, 3);
    text.putText("0123456789");
    // The digits were written on the window's third row and are found on its second, because the
    // tenth one triggered the scroll.
    EXPECT_EQ(rowText(screen, 1, 0, 9), "0123456789");
    EXPECT_EQ(rowText(screen, 2, 0, 9), "          ");
}

TEST_F(TextLibTest, CarriageReturnAndBackspace) {
    text.window(3, 3, 20, 5);
    text.putText("hello\rJ");
    EXPECT_EQ(rowText(screen, 2, 2, 7), "Jello ");
    // The position is column 2 after the J. The first backspace goes to column 1, the second stays
    // there, and X replaces J.
    text.putText("\b\bX");
    EXPECT_EQ(rowText(screen, 2, 2, 7), "Xello ");
    EXPECT_EQ(text.whereX(), 2);
    text.gotoXY(6, 1);
    // From column 6: back to 5, a blank over the 'o', which moves on to 6, and back to 5.
    text.putText("\b \b"); // how an input field erases its last character
    EXPECT_EQ(rowText(screen, 2, 2, 7), "Xell  ");
    EXPECT_EQ(text.whereX(), 5);
    int bells = 0;
    text.setBellHandler([&] { ++bells; });
    text.putChar('\a');
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(rowText(screen, 2, 2, 2), "X");
}

// Text goes out as its characters one by one would: wraps, scrolls, control characters, the last
// column, a window as wide as the screen.
TEST(TextLibText, AStringWritesWhatItsCharactersWrite) {
    struct Case {
        int left, top, right, bottom, col, row;
        const char* text;
    };
    // The third case starts at column 70 of the last row: eleven characters, '0' to 'A', reach
    // column 80, the screen scrolls, and "BCDEF" goes on the new row. The fourth has a single row
    // and starts in its last column, so its first character already scrolls.
    const Case cases[] = {
        {11, 6, 15, 8, 4, 1, "abcdefg"},           {11, 6, 15, 8, 1, 3, "abcde\nfgh\rX\bY"},
        {1, 1, 80, 25, 70, 25, "0123456789ABCDEF"}, {30, 10, 34, 10, 5, 1, "ab\acd"},
        {1, 1, 80, 25, 13, 7, "00042"},             {2, 2, 3, 3, 1, 1, "abcdefgh\n\nij"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextScreen byString, byChar;
        TextLib a(byString), b(byChar);
        for (TextLib* t : {&a, &b}) {
            t->window(c.left, c.top, c.right, c.bottom);
            t->textColor(14);
            t->textBackground(1);
            t->gotoXY(c.col, c.row);
        }
        a.putText(c.text);
        for (const char* p = c.text; *p; ++p)
            b.putChar(*p);
        for (int row = 0; row < TextScreen::kRows; ++row)
            for (int col = 0; col < TextScreen::kColumns; ++col)
                ASSERT_TRUE(byString.peek(col, row) == byChar.peek(col, row)) << col << "," << row;
        EXPECT_EQ(a.whereX(), b.whereX());
        EXPECT_EQ(a.whereY(), b.whereY());
        EXPECT_EQ(byString.cursorCol(), byChar.cursorCol());
        EXPECT_EQ(byString.cursorRow(), byChar.cursorRow());
    }
}

// Too small a column or row becomes 1. A column past the right edge goes to the start of the next
// row, so (11,1) gives (1,2). A row past the bottom gives the last row and scrolls.
TEST_F(TextLibTest, GotoClampsIntoTheWindow) {
    struct Case {
        int col, row;
        int wantCol, wantRow;
        bool scrolls;
    } cases[] = {
        {0, 0, 1, 1, false}, {-5, 2, 1, 2, false}, {10, 3, 10, 3, false}, {11, 1, 1, 2, false},
        {11, 3, 1, 3, true}, {4, 4, 4, 3, true},   {4, 99, 4, 3, true},
    };
    for (const Case& c : cases) {
        TextScreen s;
        TextLib t(s);
        t.window(1, 1, 10, 3);
        // A marker in the window's top left cell: a blank there afterwards shows that gotoXY
        // scrolled.
        s.poke(0, 0, Cell{'T', 0x07});
        t.gotoXY(c.col, c.row);
        EXPECT_EQ(t.whereX(), c.wantCol) << c.col << "," << c.row;
        EXPECT_EQ(t.whereY(), c.wantRow) << c.col << "," << c.row;
        EXPECT_EQ(s.peek(0, 0).ch == ' ', c.scrolls) << c.col << "," << c.row;
    }
}

TEST_F(TextLibTest, InvalidWindowsAreIgnored) {
    text.window(5, 5, 20, 10);
    text.gotoXY(3, 3);
    // In turn: left below 1, right above 80, left past right, top past bottom, bottom above 25.
    // Each must leave both the window and the position as they were.
    for (auto w : {TextWindow{0, 1, 10, 10}, TextWindow{1, 1, 81, 10}, TextWindow{10, 1, 9, 10},
                   TextWindow{1, 5, 10, 4}, TextWindow{1, 1, 80, 26}}) {
        text.window(w.left, w.top, w.right, w.bottom);
        EXPECT_EQ(text.currentWindow().left, 5);
        EXPECT_EQ(text.currentWindow().bottom, 10);
        EXPECT_EQ(text.whereX(), 3);
    }
    text.window(1, 1, 80, 25);
    // Unlike a refused window, an accepted one puts the position at its top left.
    EXPECT_EQ(text.whereX(), 1);
    EXPECT_EQ(text.whereY(), 1);
}

TEST_F(TextLibTest, ClearingFillsTheWindowInTheBackground) {
    for (int row = 0; row < 25; ++row)
        screen.writeCharAttr(0, row, 'x', 0x07, 80);
    text.window(2, 2, 4, 3);
    text.textColor(14);
    text.textBackground(4);
    text.gotoXY(2, 2);
    text.clearWindow();
    // 0x4E is background 4 with text colour 14. The window covers screen columns 1 to 3 and rows 1
    // to 2, so the two 'x' cells checked below lie just outside it.
    EXPECT_EQ(screen.peek(1, 1), (Cell{' ', 0x4E}));
    EXPECT_EQ(screen.peek(3, 2), (Cell{' ', 0x4E}));
    EXPECT_EQ(screen.peek(4, 2).ch, 'x');
    EXPECT_EQ(screen.peek(1, 3).ch, 'x');
    EXPECT_EQ(text.whereX(), 1);
    EXPECT_EQ(text.whereY(), 1);
    text.window(1, 5, 80, 5);
    text.gotoXY(78, 1);
    text.clearToEndOfLine();
    // Window column 78 is screen column 77: the cell before it keeps its 'x' and the three up to
    // the edge are cleared.
    EXPECT_EQ(rowText(screen, 4, 76, 79), "x   ");
}

TEST_F(TextLibTest, ScrollWindowByOneRow) {
    text.window(1, 1, 5, 3);
    text.putText("aaaaabbbbbcc");
    // The bottom row "cc" is pushed out here, so scrolling back up brings a blank row, not the old
    // text.
    text.scrollWindowDown();
    EXPECT_EQ(rowText(screen, 0, 0, 4), "     ");
    EXPECT_EQ(rowText(screen, 1, 0, 4), "aaaaa");
    EXPECT_EQ(rowText(screen, 2, 0, 4), "bbbbb");
    text.scrollWindowUp();
    EXPECT_EQ(rowText(screen, 0, 0, 4), "aaaaa");
    EXPECT_EQ(rowText(screen, 1, 0, 4), "bbbbb");
    EXPECT_EQ(rowText(screen, 2, 0, 4), "     ");
}

// Under BlinkAbove15, 20 is 16 + 4 and gives the blink bit 80h with colour 4, while 120 and 143
// come out as plain 15. Backgrounds keep their low three bits under both rules: 9 becomes 1, 10
// becomes 2.
TEST(TextLibColours, BothRules) {
    struct Case {
        ColourRule rule;
        int colour, background;
        uint8_t attr;
    } cases[] = {
        {ColourRule::BlinkAbove15, 14, 1, 0x1E},  {ColourRule::BlinkAbove15, 20, 0, 0x84},
        {ColourRule::BlinkAbove15, 31, 7, 0xFF},  {ColourRule::BlinkAbove15, 120, 0, 0x0F},
        {ColourRule::BlinkAbove15, 143, 2, 0x2F}, {ColourRule::BlinkAbove15, 7, 9, 0x17},
        {ColourRule::Plain16, 12, 10, 0x2C},      {ColourRule::Plain16, 0, 15, 0x70},
        {ColourRule::Plain16, 15, 8, 0x0F},       {ColourRule::Plain16, 9, 3, 0x39},
    };
    for (const Case& c : cases) {
        TextScreen s;
        TextLib t(s, c.rule);
        t.textColor(c.colour);
        t.textBackground(c.background);
        EXPECT_EQ(t.attribute(), c.attr) << c.colour << " on " << c.background;
        t.putChar('q');
        EXPECT_EQ(s.peek(0, 0).attr, c.attr);
    }
}

TEST_F(TextLibTest, FormattedOutput) {
    text.gotoXY(5, 2);
    // The result counts the characters written: 4 + 1 + 3 + 1 + 2 = 11, with the padding of %-3d
    // included.
    EXPECT_EQ(text.printf("%04X:%-3d|%s", 0x2E03, 7, "ok"), 11);
    EXPECT_EQ(rowText(screen, 1, 4, 15), "2E03:7  |ok ");
    std::string longText(700, 'w');
    text.window(1, 10, 80, 25);
    text.printf("%s", longText.c_str());
    EXPECT_EQ(rowText(screen, 9), std::string(80, 'w'));
    // 700 characters are eight full rows of 80 and 60 more on the ninth, screen row 17; long
    // output must not be cut off.
    EXPECT_EQ(rowText(screen, 17, 0, 60), std::string(60, 'w') + " ");
}

// The message window of the test program: a log of the last seven lines.
TEST_F(TextLibTest, MessageWindowKeepsTheLastSevenLines) {
    auto putMessage = [&](int col, const std::string& message) {
        text.window(2, 17, 65, 23);
        text.gotoXY(col, 7);
        // A message at column 1 or 2 starts a new line: the newline on the last row scrolls the
        // log. A larger column adds to the line already there.
        if (col < 3) text.putChar('\n');
        text.putText(message);
        text.window(1, 1, 80, 25);
    };
    for (int i = 1; i <= 8; ++i)
        putMessage(2, "message " + std::to_string(i));
    // Eight messages in seven rows: the first has scrolled away, so the top row holds message 2.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(rowText(screen, 16 + i, 1, 9), "message " + std::to_string(i + 2));
    // Window column 13 is screen column 13, three blanks after the nine characters of "message 8".
    putMessage(13, "value");
    EXPECT_EQ(rowText(screen, 22, 1, 17), "message 8   value");
    EXPECT_EQ(rowText(screen, 21, 1, 9), "message 7");
}

} // namespace
} // namespace platform
