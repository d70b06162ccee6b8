/*
 * Drives atp::Screen on a simulated text-mode machine and reads back the cells, colours, cursor
 * and bell count it leaves behind. The fixture runs InitScreen before each test, so a test starts
 * from an initialised screen and pushes its own keys or draws its own content. The machine is read
 * with columns and rows counted from 0, column first, while text windows and pop-up corners count
 * from 1. An attribute byte holds the background in its high half and the foreground in its low
 * half, so 0x70 is inverse.
 */
#include <string>

#include <gtest/gtest.h>

#include "atp/core/atp_program.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

class ScreenTest : public testing::Test {
  protected:
    void SetUp() override { s.InitScreen(); }
    std::string row(int r) { return m.row(r); }
    atp_test::TestMachine m;
    // The screen is built from parts of m, so m has to be declared before it. The bell is a
    // callback that only counts.
    atp::Screen s{m.video, m.text, m.keyboard, [this] { ++m.bells; }};
};

// The expected main screen, row by row, in code page 437.
std::string expectedRow(int r, const std::string& banner) {
    const char H = '\xCD', V = '\xBA';
    std::string line(80, ' ');
    if (r == 0) {
        line = std::string(1, '\xC9') + std::string(78, H) + '\xBB';
        // The integer division fixes the start column: a banner of 44 characters gives 35 / 2 - 1
        // = 16, which is where the inverse colour is expected below.
        line.replace(size_t(79 - banner.size()) / 2 - 1, banner.size(), banner);
    } else if (r >= 1 && r <= 22) {
        line[0] = V;
        line[79] = V;
        // The divider in column 65 exists only beneath the title row, between the messages and the
        // judge pane.
        if (r >= 15) line[65] = V;
    }
    // Replaces the side bars that the branch above has just set for row 14. Row 24 matches no
    // branch and stays blank.
    if (r == 14) {
        line = std::string(1, '\xCC') + std::string(78, H) + '\xB9';
        line[65] = '\xCB';
        line.replace(29, 8, " Result ");
        line.replace(69, 7, " Judge ");
    }
    if (r == 23) {
        line = std::string(1, '\xC8') + std::string(78, H) + '\xBC';
        line[65] = '\xCA';
    }
    return line;
}

TEST_F(ScreenTest, MainScreenCellByCell) {
    const std::string banner = atp::kBanner;
    s.DrawMainScreen(banner);
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(row(r), expectedRow(r, banner)) << "row " << r;
    // Frame in 7 on 0, the titles and the banner inverse.
    EXPECT_EQ(m.attr(0, 0), 0x07);
    EXPECT_EQ(m.attr(79, 23), 0x07);
    EXPECT_EQ(m.attr(29, 14), 0x70);
    EXPECT_EQ(m.attr(69, 14), 0x70);
    EXPECT_EQ(m.attr(16, 0), 0x70);
    EXPECT_EQ(m.attr(15, 0), 0x07);
    // Drawing the inverse titles must not leave their background set for later text.
    EXPECT_EQ(m.text.background(), 0);
    EXPECT_EQ(s.videoSegment(), 0xB800);
}

// Eight messages go into the seven rows 16 to 22, so the first scrolls out and row 16 + i shows
// message i + 2.
TEST_F(ScreenTest, MessageWindowScrollsSevenLines) {
    s.DrawMainScreen(atp::kBanner);
    for (int i = 1; i <= 8; ++i)
        s.PutMessage(2, 7, "message " + std::to_string(i), 15);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(m.cells(1, 16 + i, 9), "message " + std::to_string(i + 2));
    EXPECT_EQ(m.attr(1, 22), 15);
    // This one joins the newest line instead of scrolling: "message 8" fills columns 1 to 9 and
    // "behind" starts at column 13.
    s.PutMessage(13, 7, "behind", 14);
    EXPECT_EQ(m.cells(1, 22, 18), "message 8   behind");
    EXPECT_EQ(m.cells(1, 21, 9), "message 7");
    // The window keeps inside its columns and leaves the frame alone.
    s.PutMessage(1, 7, std::string(70, 'x'), 7);
    EXPECT_EQ(m.video.peek(0, 22).ch, 0xBA);
    EXPECT_EQ(m.video.peek(65, 22).ch, 0xBA);
    // The text window is the full screen again after a message, so later output is not confined to
    // the message area.
    EXPECT_EQ(m.text.currentWindow().bottom, 25);
}

TEST_F(ScreenTest, StatusLineErasesLongerTexts) {
    s.ShowStatusLine(std::string(73, 'L'), 7);
    s.ShowStatusLine("short text", 15);
    EXPECT_EQ(row(24).substr(0, 79), "short text" + std::string(69, ' '));
    EXPECT_EQ(m.attr(0, 24), 15);
    // The blanks that erase the longer text carry the new colour up to column 78.
    EXPECT_EQ(m.attr(78, 24), 15);
    s.ShowStatusLine(std::string(100, 'Z'), 15); // cut at 79: the last cell is never written
    EXPECT_EQ(m.video.peek(79, 24).ch, ' ');
    EXPECT_EQ(m.attr(79, 24), 0x07);
}

// 120 and 143 both come out as 15. Keeping just the low four bits would turn 120 into 8, so large
// values are limited, not masked. 20 becomes colour 4 with the blink bit 0x80.
TEST_F(ScreenTest, ColoursAboveFifteen) {
    s.PutTextAt(0, 3, "A", 120);
    s.PutTextAt(1, 3, "B", 143);
    s.PutTextAt(2, 3, "C", 20);
    EXPECT_EQ(m.attr(0, 3), 15);
    EXPECT_EQ(m.attr(1, 3), 15);
    EXPECT_EQ(m.attr(2, 3), 0x84); // 16-31 blink
}

TEST_F(ScreenTest, PopUpRestoresCellsAndTextState) {
    s.DrawMainScreen(atp::kBanner);
    s.PutTextAt(10, 5, "under the window", 14);
    std::vector<platform::Cell> before;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            before.push_back(m.video.peek(c, r));
    // A colour and cursor position unlike the defaults, so that restoring them can be told from a
    // plain reset.
    m.text.textColor(11);
    m.text.gotoXY(5, 6);
    // Corners 5,4 and 40,12 are cells (4,3) and (39,11). The title is centred on the 36 columns: 4
    // + (36 - 3) / 2 = 20.
    ASSERT_EQ(s.OpenWin(5, 4, 40, 12, 7, 1, 14, 1, " T ", 0, 7), 0);
    EXPECT_EQ(m.video.peek(4, 3).ch, 0xC9);
    EXPECT_EQ(m.video.peek(39, 11).ch, 0xBC);
    EXPECT_EQ(m.attr(39, 11), 14 + 16);
    EXPECT_EQ(m.cells(20, 3, 3), " T ");
    EXPECT_EQ(m.attr(5, 4), 7 + 16); // cleared in the window's colours
    s.Printf("inside %d", 1);
    EXPECT_EQ(m.cells(5, 4, 8), "inside 1");
    s.CloseWin();
    std::vector<platform::Cell> after;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            after.push_back(m.video.peek(c, r));
    EXPECT_EQ(before, after);
    EXPECT_EQ(m.text.currentWindow().left, 1);
    EXPECT_EQ(m.text.currentWindow().bottom, 25);
    EXPECT_EQ(m.text.textColour(), 11);
    EXPECT_EQ(m.text.whereX(), 5);
    EXPECT_EQ(m.text.whereY(), 6);
    s.ShowStatusLine("status", 15);
    EXPECT_EQ(m.cells(0, 24, 6), "status");
}

// In turn: no width, no height, left of the screen, right of it, below it, and right edge before
// left. A refused window must draw nothing and must not count as open.
TEST_F(ScreenTest, OpenWinRefusesBadCorners) {
    const int bad[][4] = {{5, 4, 5, 12},  {5, 4, 40, 4},  {0, 4, 40, 12},
                          {5, 4, 81, 12}, {5, 4, 40, 26}, {9, 4, 8, 12}};
    platform::Cell corner = m.video.peek(4, 3);
    for (const auto& b : bad)
        EXPECT_EQ(s.OpenWin(b[0], b[1], b[2], b[3], 7, 0, 7, 0, "", 0, 7), -1);
    EXPECT_EQ(m.video.peek(4, 3), corner);
    EXPECT_EQ(s.OpenWindows(), 0);
}

// Plain characters come back as their ASCII code, keys without one as the scan code in the high
// byte. Keypad 0 and Insert share 0x0A00, apart from the 0x30 of the ordinary digit.
TEST_F(ScreenTest, KeyCodes) {
    struct Case {
        uint16_t bios;
        int code;
    } cases[] = {
        {platform::key::Keypad0, 0x0A00},
        {platform::key::Insert, 0x0A00},
        {platform::biosKeyForChar('0'), 0x30},
        {platform::biosKeyForAlt('H'), 0x2300},
        {platform::biosKeyForAlt('E'), 0x1200},
        {platform::biosKeyForAlt('I'), 0x1700},
        {platform::biosKeyForAlt('S'), 0x1F00},
        {platform::key::Esc, 27},
        {platform::key::F1, 0x3B00},
    };
    for (const Case& c : cases) {
        m.keyboard.push(c.bios);
        EXPECT_EQ(s.KeyWaiting(), 1);
        EXPECT_EQ(s.ReadKey(), c.code) << std::hex << c.bios;
    }
    EXPECT_EQ(s.KeyWaiting(), 0);
}

TEST_F(ScreenTest, CellsCursorAndBell) {
    // Both corners are included and count from 0: 3 columns by 2 rows make six cells, and the
    // cursor ends on the last.
    s.FillArea(2, 2, 4, 3, 'x', 0x1E);
    EXPECT_EQ(m.cells(2, 2, 3) + m.cells(2, 3, 3), "xxxxxx");
    EXPECT_EQ(m.attr(4, 3), 0x1E);
    EXPECT_EQ(m.video.cursorCol(), 4);
    EXPECT_EQ(m.video.cursorRow(), 3);
    // PokeCell counts from 1, so 80,25 is the bottom right cell; 14 on 1 gives 0x1E.
    s.PokeCell(80, 25, 'Q', 14, 1);
    EXPECT_EQ(m.video.peek(79, 24), (platform::Cell{'Q', 0x1E}));
    s.CursorOff();
    EXPECT_EQ(m.video.cursorShape(), 0x3232);
    EXPECT_FALSE(m.video.cursorVisible());
    s.CursorOn();
    EXPECT_EQ(m.video.cursorShape(), 0x0607);
    s.Beep();
    EXPECT_EQ(m.bells, 1);
}

} // namespace
