/*
 * Checks that OpenWin, PrintAt and CloseWin draw in the right cells and that closing gives back
 * what was underneath, and tries the cursor and key services. Windows are stacked in
 * console.windows; CloseWin takes the newest and restores both the covered cells and the text
 * library's state. Coordinates given to OpenWin are screen cells counted from 1 and include the
 * frame, while those given to PrintAt count from the first cell inside it. Tests that look for
 * damage take a snapshot and a TextState before the first call and compare at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/workbench_console/console_fixture.h"
#include "workbench/console/keys.h"
#include "workbench/console/text_output.h"
#include "workbench/console/window.h"

namespace xcdb::testing {
namespace {

class WindowTest : public ConsoleTest {
  protected:
    // What the text library remembers between calls: its window, its colours and the cursor
    // position. The window is compared bound by bound.
    struct TextState {
        platform::TextWindow window;
        int colour, background, x, y;
        bool operator==(const TextState& o) const {
            return window.left == o.window.left && window.top == o.window.top &&
                   window.right == o.window.right && window.bottom == o.window.bottom && colour == o.colour &&
                   background == o.background && x == o.x && y == o.y;
        }
    };
    TextState textState() const {
        return {text.currentWindow(), text.textColour(), text.background(), text.whereX(), text.whereY()};
    }
    // Bounds, colours and cursor all differ from those of the windows opened in these tests, so a
    // value not put back shows up in the comparison.
    void someTextState() {
        text.window(5, 3, 70, 20);
        text.textColor(13);
        text.textBackground(3);
        text.gotoXY(7, 4);
    }
};

TEST_F(WindowTest, RefusedCoordinatesChangeNothing) {
    // Coordinates below 1, beyond column 80 or row 25, with equal or reversed edges, and with a
    // start beyond the screen. Right must be greater than left, and bottom greater than top.
    const int refused[][4] = {{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 10}, {1, 1, 10, 26}, {5, 1, 5, 10},
                              {1, 5, 10, 5},  {10, 1, 5, 10}, {1, 10, 10, 5}, {81, 1, 82, 2}, {1, 26, 2, 27}};
    fillPattern();
    someTextState();
    auto before = snapshot();
    TextState state = textState();
    for (const auto& r : refused) {
        EXPECT_EQ(OpenWin(console, r[0], r[1], r[2], r[3], 15, 0, 7, 0, " T ", 15, 0), -1)
            << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
    }
    // Checked once after all ten calls, since a refusal must neither stack a window nor touch a
    // cell or the text state.
    EXPECT_TRUE(console.windows.empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(textState(), state);
}

TEST_F(WindowTest, WholeScreenWindowTextWindowInsideTheFrame) {
    ASSERT_EQ(OpenWin(console, 1, 1, 80, 25, 15, 0, 11, 0, " SCSI Workbench version 2.04 ", 15, 10), 0);
    platform::TextWindow w = text.currentWindow();
    EXPECT_EQ(w.left, 2);
    EXPECT_EQ(w.top, 2);
    EXPECT_EQ(w.right, 79);
    EXPECT_EQ(w.bottom, 24);
    EXPECT_EQ(text.whereX(), 1);
    EXPECT_EQ(text.whereY(), 1);
    // Frame in 7 on 0 whatever its colours; the title on green (background 10 modulo 8).
    EXPECT_EQ(at(1, 1), (platform::Cell{0xC9, 0x07}));
    EXPECT_EQ(at(80, 25), (platform::Cell{0xBC, 0x07}));
    const char* title = " SCSI Workbench version 2.04 ";
    // The title has 29 characters: (81 - 29) / 2 = 26.
    int start = (1 + 80 - int(std::strlen(title))) / 2;
    EXPECT_EQ(start, 26);
    EXPECT_EQ(rowText(1, start, int(std::strlen(title))), title);
    // Background 10 modulo 8 is 2, which with foreground 15 makes 0x2F.
    EXPECT_EQ(at(start, 1).attr, 0x2F);
    EXPECT_EQ(at(start - 1, 1), (platform::Cell{0xCD, 0x07}));
    EXPECT_EQ(at(40, 12), (platform::Cell{' ', 0x0F}));
}

TEST_F(WindowTest, OpenAndCloseGiveBackEveryCellAndTheTextState) {
    fillPattern();
    someTextState();
    auto before = snapshot();
    TextState state = textState();

    ASSERT_EQ(OpenWin(console, 10, 5, 40, 12, 14, 1, 3, 4, " Help ", 12, 2), 0);
    // Frame: corners, edges, all in 07h.
    EXPECT_EQ(at(10, 5), (platform::Cell{0xC9, 0x07}));
    EXPECT_EQ(at(40, 5), (platform::Cell{0xBB, 0x07}));
    EXPECT_EQ(at(10, 12), (platform::Cell{0xC8, 0x07}));
    EXPECT_EQ(at(40, 12), (platform::Cell{0xBC, 0x07}));
    EXPECT_EQ(at(11, 12), (platform::Cell{0xCD, 0x07}));
    EXPECT_EQ(at(10, 8), (platform::Cell{0xBA, 0x07}));
    EXPECT_EQ(at(40, 11), (platform::Cell{0xBA, 0x07}));
    // Title from (10 + 40 - 6) / 2 = 22 in 12 on 2.
    EXPECT_EQ(rowText(5, 22, 6), " Help ");
    EXPECT_EQ(at(22, 5).attr, 0x2C);
    // Inside cleared in the text background, text window inside the frame.
    EXPECT_EQ(at(11, 6), (platform::Cell{' ', 0x1E}));
    EXPECT_EQ(at(39, 11), (platform::Cell{' ', 0x1E}));
    // The first cell right of the frame; the snapshot counts from 0, so column 41 of row 6 is
    // index 5 * 80 + 40.
    EXPECT_EQ(at(41, 6), before[5 * 80 + 40]);
    EXPECT_EQ(text.textColour(), 14);
    EXPECT_EQ(text.background(), 1);

    // Overlaps the first window in columns 30 to 40 and rows 10 to 12, so these cells come back
    // correctly only if the windows close in reverse order.
    ASSERT_EQ(OpenWin(console, 30, 10, 60, 20, 15, 0, 7, 0, "", 15, 0), 0);
    // Sets colour 10, which closing must undo to get back to the first window's 14 on 1.
    PrintAt(console, 1, 1, 10, 0, 0, "nested");
    EXPECT_EQ(console.windows.size(), 2u);
    EXPECT_EQ(CloseWin(console), 0);
    EXPECT_EQ(text.textColour(), 14);
    EXPECT_EQ(text.currentWindow().left, 11);
    EXPECT_EQ(CloseWin(console), 0);

    EXPECT_TRUE(console.windows.empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(textState(), state);
}

TEST_F(WindowTest, PrintAtPlacesCentresAndCuts) {
    ASSERT_EQ(OpenWin(console, 1, 1, 80, 25, 15, 0, 7, 0, "", 15, 0), 0);
    // The result is 1 although five characters are printed, so it is not a length. Column 5, row 3
    // lies at screen column 6, row 4 because of the frame.
    EXPECT_EQ(PrintAt(console, 5, 3, 14, 1, 0, "%s=%02X", "ID", 0x3A), 1);
    EXPECT_EQ(rowText(4, 6, 5), "ID=3A");
    EXPECT_EQ(at(6, 4).attr, 0x1E);
    EXPECT_EQ(text.textColour(), 14); // the colours stay set
    EXPECT_EQ(text.background(), 1);

    // A 20-character text, centred: window column 40 - 10 = 30, screen column 31.
    PrintAt(console, 1, 5, 15, 0, 1, "%s", "12345678901234567890");
    EXPECT_EQ(rowText(6, 31, 20), "12345678901234567890");
    EXPECT_EQ(at(30, 6).ch, ' ');

    std::string longText(100, 'L');
    // The frame leaves 78 of the 80 columns, which is why a text cut to 80 characters still wraps.
    PrintAt(console, 1, 10, 15, 0, 0, "%s", longText.c_str());
    EXPECT_EQ(text.whereY(), 11); // 78 on row 10, the last 2 of the 80 on row 11
    EXPECT_EQ(text.whereX(), 3);
}

TEST_F(WindowTest, CursorAndKeyServices) {
    SetCursorVisible(console, false);
    EXPECT_FALSE(screen.cursorVisible());
    SetCursorVisible(console, true);
    EXPECT_EQ(screen.cursorShape(), 0x0708);
    keys({platform::key::Enter, platform::key::CtrlBreak});
    // The whole key word comes back, scan code 1Ch over character 0Dh; Ctrl-Break reads as 0.
    EXPECT_EQ(ReadKeyCode(console), 0x1C0D);
    EXPECT_EQ(ReadKeyCode(console), 0x0000);
    // Pushed directly, because keys given through keys() arrive only at a read and would not be
    // there to flush.
    keyboard.push(platform::key::F1);
    keyboard.push(platform::key::F2);
    FlushKeys(console);
    EXPECT_FALSE(keyboard.keyWaiting());
    // Nothing is left after the flush, so the throw proves that WaitKey asks for a new key.
    EXPECT_THROW(WaitKey(console), NoMoreKeys);
}

} // namespace
} // namespace xcdb::testing
