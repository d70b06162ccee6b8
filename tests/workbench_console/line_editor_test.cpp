/*
 * Runs EditLine on a prompt window with prepared keys and checks the returned text, the field's
 * colours, the cursor and the help window. The fixture hands over one key per read, and a read
 * with none left throws NoMoreKeys. Some tests use that throw on purpose to stop the editor in the
 * middle of a wait and look at the screen as the user would see it. A window that was open at that
 * moment stays open, so such a test must close it itself before going on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/workbench_console/console_fixture.h"
#include "workbench/console/line_editor.h"
#include "workbench/console/window.h"

namespace xcdb::testing {
namespace {

namespace key = platform::key;
// BIOS key words: the scan code in the high byte and the control character in the low one, as in
// 0x13 for Ctrl-S.
constexpr uint16_t CtrlS = 0x1F13, CtrlD = 0x2004, CtrlG = 0x2207, CtrlH = 0x2308, CtrlV = 0x2F16;

uint16_t K(char c) {
    return platform::biosKeyForChar(c);
}

// length counts one more than the text can hold: length 10 gives a result of nine characters,
// padded with blanks.
struct EditCase {
    const char* what;
    const char* initial;
    int length;
    std::vector<uint16_t> keys;
    std::optional<std::string> result; // nullopt: Esc
};

class LineEditorTest : public ConsoleTest {
  protected:
    // The frame takes the outer cells, so the text window is columns 2 to 32 of screen row 2. The
    // field at window column 2, row 1 thus starts at screen column 3.
    void SetUp() override { ASSERT_EQ(OpenWin(console, 1, 1, 33, 3, 15, 0, 7, 0, " Read file ", 15, 0), 0); }
};

TEST_F(LineEditorTest, KeySequencesGiveTheirText) {
    // A call starts in insert mode whatever the last one ended in: the overwrite case leaves
    // overwrite on, yet two Ctrl-V in the next case end in inserting. In the last-cell case eight
    // Rights reach cell 9 and the ninth does nothing; Z then replaces i and Y replaces Z, because
    // the cursor has nowhere to go.
    const EditCase cases[] = {
        {"typing into blanks", "", 10, {K('a'), K('b'), K('c'), key::Enter}, "abc      "},
        {"accepted set",
         "",
         12,
         {K(','), K('-'), K('.'), K('9'), K(':'), K('Z'), K('\\'), K('_'), K('z'), key::Enter},
         ",-.9:Z\\_z  "},
        {"blank, slash and others ignored",
         "ab",
         6,
         {K(' '), K('/'), K('*'), K('+'), key::Tab, key::Enter},
         "ab   "},
        {"insert pushes the last out", "abcdefghi", 10, {K('X'), key::Enter}, "Xabcdefgh"},
        {"overwrite", "abcdefghi", 10, {key::Insert, K('X'), K('Y'), key::Enter}, "XYcdefghi"},
        {"Ctrl-V toggles back", "abc", 6, {CtrlV, CtrlV, K('X'), key::Enter}, "Xabc "},
        {"last cell replaced, cursor stays",
         "abcdefghi",
         10,
         {key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right,
          key::Right, K('Z'), K('Y'), key::Enter},
         "abcdefghY"},
        {"Left stops at the first cell", "abc", 6, {key::Left, CtrlS, K('X'), key::Enter}, "Xabc "},
        {"Ctrl-D moves right", "abc", 6, {CtrlD, K('X'), key::Enter}, "aXbc "},
        {"Delete under the cursor", "abcdefghi", 10, {key::Right, key::Delete, key::Enter}, "acdefghi "},
        {"Ctrl-G on the last cell blanks it",
         "abcdefghi",
         10,
         {key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right, key::Right,
          CtrlG, key::Enter},
         "abcdefgh "},
        {"Backspace on the first cell deletes under the cursor",
         "abc",
         6,
         {key::Backspace, key::Enter},
         "bc   "},
        {"Backspace deletes left", "abc", 6, {key::Right, key::Right, CtrlH, key::Enter}, "ac   "},
        {"long text cut to the field", "abcdefghijkl", 5, {key::Enter}, "abcd"},
        {"Esc", "abc", 6, {K('X'), key::Esc}, std::nullopt},
    };
    for (const EditCase& c : cases) {
        // Assigning replaces the queue, so keys left unread by one case cannot reach the next.
        typed.assign(c.keys.begin(), c.keys.end());
        std::string text = c.initial;
        bool accepted = EditLine(console, text, c.length, 2, 1);
        if (c.result) {
            EXPECT_TRUE(accepted) << c.what;
            EXPECT_EQ(text, *c.result) << c.what;
        } else {
            EXPECT_FALSE(accepted) << c.what;
            // After Esc the caller's string must be untouched, although X had been typed into the
            // field.
            EXPECT_EQ(text, c.initial) << c.what;
        }
    }
}

TEST_F(LineEditorTest, FieldShowsLengthMinusOneCellsBlackOnGrey) {
    keys({key::Enter});
    std::string text(30, ' ');
    ASSERT_TRUE(EditLine(console, text, 30, 2, 1));
    EXPECT_EQ(text.size(), 29u);
    // Window column 2 is screen column 3 on screen row 2.
    for (int col = 3; col < 3 + 29; ++col)
        EXPECT_EQ(at(col, 2).attr, 0x70) << col;
    // The 29 cells end at screen column 31, so column 32 keeps the window's own 15 on 0.
    EXPECT_EQ(at(32, 2).attr, 0x0F);
}

TEST_F(LineEditorTest, CursorShapesAndPosition) {
    keys({K('a')});
    std::string text;
    // The a is taken and the next read throws, which leaves the cursor as it stood while waiting
    // for a second key.
    EXPECT_THROW(EditLine(console, text, 10, 2, 1), NoMoreKeys);
    EXPECT_EQ(screen.cursorShape(), 0x0507); // insert mode
    EXPECT_EQ(screen.cursorCol(), 3);        // one cell right of the field start (0-based column 2)
    EXPECT_EQ(screen.cursorRow(), 1);
    keys({key::Insert});
    EXPECT_THROW(EditLine(console, text, 10, 2, 1), NoMoreKeys);
    EXPECT_EQ(screen.cursorShape(), 0x0007); // overwrite mode
}

TEST_F(LineEditorTest, HelpWindowShowsItsKeysAndCloses) {
    keys({key::F1});
    std::string text = "name";
    EXPECT_THROW(EditLine(console, text, 10, 2, 1), NoMoreKeys);
    // Help at columns 2-60, rows 2-6, title " Line edit " from (2 + 60 - 11) / 2 = 25.
    EXPECT_EQ(rowText(2, 25, 11), " Line edit ");
    EXPECT_EQ(rowText(3, 3, 30), "  Insert:Insert/Overwrite mode");
    // The row's text starts at column 3 with two blanks, so the key name fills columns 5 to 10 in
    // 0x0E and the colon at 11 is the first cell in 0x0F.
    EXPECT_EQ(at(5, 3).attr, 0x0E);
    EXPECT_EQ(at(11, 3).attr, 0x0F);
    EXPECT_EQ(rowText(5, 3, 36), "               Hit any key to return");
    EXPECT_EQ(at(20, 5).attr, 0x0C);
    EXPECT_FALSE(screen.cursorVisible());

    // The exception skipped the editor's own closing, so both windows are still stacked and come
    // off last opened first.
    CloseWin(console); // the help window the wait was left in
    CloseWin(console); // the prompt
    ASSERT_EQ(OpenWin(console, 1, 1, 33, 3, 15, 0, 7, 0, " Read file ", 15, 0), 0);
    // Space only ends the help; x then goes in at the first cell, where the cursor was before F1.
    keys({key::F1, key::Space, K('x'), key::Enter});
    text = "name";
    ASSERT_TRUE(EditLine(console, text, 10, 2, 1));
    EXPECT_EQ(text, "xname    ");
    EXPECT_EQ(screen.cursorShape(), 0x0708); // shown lines 7-8 after help, whatever the mode
    EXPECT_EQ(at(25, 2).ch, ' ');            // help gone from below the prompt
}

} // namespace
} // namespace xcdb::testing
