/*
 * Drives the command list screen with scripted keys and compares the character cells it draws. A
 * test calls start() to load a number of commands, then run(), which records a snapshot at each
 * key read; seen[i] is thus the screen after i keys. The checks then look at names, highlight and
 * windows in those snapshots and at the position the screen keeps in x.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/workbench_menu/xcdb_fixture.h"
#include "workbench/command_list.h"
#include "workbench/startup.h"

namespace xcdb::testing {
namespace {

namespace key = platform::key;
constexpr uint16_t CtrlR = 0x1312;

using Screen = std::array<platform::Cell, 2000>;

// Adds the recording of screens and the helpers that read them to XcdbTest. start() must come
// before run(), since it sets the hook that fills `seen`.
class CommandListScreenTest : public XcdbTest {
  protected:
    void start(int commands, bool columnStop = true) {
        writeCommandFile(commandLines(commands));
        x->columnStop = columnStop;
        ASSERT_EQ(StartUp(*x), 0);
        onRead = [this] { seen.push_back(snapshot()); };
    }
    // Runs the screen with `codes`; the screens at every key read are in `seen`. True when the screen
    // returned (Esc), false when it waited for a further key.
    bool run(std::initializer_list<uint16_t> codes) {
        // Makes indexes count from this run, so a test can run the screen twice.
        seen.clear();
        keys(codes);
        // The exception is the normal way out of the key loop when the script has no Esc. Changes
        // already made to x remain, so tests can read currentCommand afterwards.
        try {
            CommandListScreen(*x);
            return true;
        } catch (const NoMoreKeys&) {
            return false;
        }
    }
    // Columns and rows count from 1 on the 80 by 25 screen: column 35, row 2 is cell 80 + 34 =
    // 114.
    static std::string text(const Screen& s, int col, int row, int length) {
        std::string t;
        for (int i = 0; i < length; ++i)
            t.push_back(char(s[(row - 1) * 80 + col - 1 + i].ch));
        return t;
    }
    static uint8_t attr(const Screen& s, int col, int row) { return s[(row - 1) * 80 + col - 1].attr; }
    static std::string name(int i) {
        char n[32];
        std::snprintf(n, sizeof n, "Command %-16d", i);
        return n;
    }
    // Entry `index` of its sheet, at window column 3 + 25 j, row r + 1: screen column 4 + 25 j, row r + 3.
    static int colOf(int index) { return 4 + 25 * ((index % 60) / 20); }
    static int rowOf(int index) { return index % 20 + 3; }
    // Checks all 60 places of a sheet. With 130 commands, sheet 2 shows names for 120-129 and must
    // be blank from 130 on. The colour is checked at the first cell of each name. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void expectSheet(const Screen& s, int sheet, int highlight) {
        for (int k = 0; k < 60; ++k) {
            int index = sheet * 60 + k;
            std::string want = index < x->commandCount ? name(index) : std::string(25, ' ');
            ASSERT_EQ(text(s, colOf(index), rowOf(index), int(want.size())), want) << index;
            if (index < x->commandCount) {
                ASSERT_EQ(attr(s, colOf(index), rowOf(index)), index == highlight ? 0x1F : 0x0F) << index;
            }
        }
    }

    std::vector<Screen> seen;
};

// Three keys give four snapshots, because the screen also reads once more before the script ends.
TEST_F(CommandListScreenTest, SheetsOfOneHundredThirtyCommands) {
    start(130);
    run({key::Space, key::Space, key::Space});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(text(seen[0], 35, 2, 10), " Commands ");
    expectSheet(seen[0], 0, 0);
    expectSheet(seen[1], 1, 60);
    expectSheet(seen[2], 2, 120);
    expectSheet(seen[3], 0, 0);
}

// PgDn and two Rights lead from 0 over 60 and 80 to 100. The 19th Down reaches 119 after 22 keys,
// the 20th crosses to 120, and Up comes back.
TEST_F(CommandListScreenTest, FlowingAcrossSheetsWithoutColumnStop) {
    start(130, false);
    run({key::PgDn, key::Right, key::Right, key::Down, key::Down, key::Down, key::Down, key::Down,
         key::Down, key::Down,  key::Down,  key::Down, key::Down, key::Down, key::Down, key::Down,
         key::Down, key::Down,  key::Down,  key::Down, key::Down, key::Down, key::Down, key::Up});
    expectSheet(seen[22], 1, 119);
    expectSheet(seen[23], 2, 120);
    expectSheet(seen[24], 1, 119);
    EXPECT_EQ(x->currentCommand, 119);
}

TEST_F(CommandListScreenTest, ComingBackShowsWhereItWasLeft) {
    start(130);
    EXPECT_TRUE(run({key::PgDn, key::PgDn, key::Down, key::Down, key::Down, key::Down, key::Down, key::Esc}));
    EXPECT_EQ(x->currentCommand, 125);
    EXPECT_EQ(x->console.windows.size(), 1u);
    EXPECT_FALSE(screen().cursorVisible());
    // With no keys given, the single snapshot is the first drawing, which must already show sheet
    // 2 instead of starting at entry 0.
    EXPECT_FALSE(run({}));
    ASSERT_EQ(seen.size(), 1u);
    expectSheet(seen[0], 2, 125);
}

// Down and Right lead from 0 over 1 to 21, which is row 1 in the second column, at 3 + 25 = 28.
TEST_F(CommandListScreenTest, EscGivesBackTheScreenBelow) {
    start(45);
    Screen before = snapshot();
    EXPECT_TRUE(run({key::Down, key::Right, key::Esc}));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(x->currentCommand, 21);
    EXPECT_EQ(x->listRow, 1);
    EXPECT_EQ(x->listColumn, 28);
}

// With a count of 0 every place must be blank and no highlight is checked; the moves must leave
// the index at 0.
TEST_F(CommandListScreenTest, EmptyFileShowsBlanks) {
    start(0);
    run({key::Down, key::Right, key::Space});
    expectSheet(seen[0], 0, 0);
    expectSheet(seen[3], 0, 0);
    EXPECT_EQ(x->currentCommand, 0);
}

// Four of the five keys start an operation, and each operation is expected exactly once. Enter is
// pressed on both kinds of entry, because a CDB length of 0 leads to the memory map instead of an
// execution.
TEST_F(CommandListScreenTest, EnterHomeAndCtrlRReachTheirOperations) {
    start(3);
    x->commands[1].cdbLen = 0; // a memory map entry
    x->currentTarget = 3;
    run({key::Enter, key::Down, key::Enter, key::Home, CtrlR});
    EXPECT_EQ(calls["ExecuteNow"], 1);
    EXPECT_EQ(calls["MapMemoryAtAddress"], 1);
    EXPECT_EQ(calls["ExecuteWithDialogs"], 1);
    EXPECT_EQ(calls["ResetTarget"], 1);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[5], seen[4]); // Ctrl-R leaves the screen as it was
}

// The help window reads a key itself, so its screen is seen[1]; the next key closes it and the
// list must look as before.
TEST_F(CommandListScreenTest, HelpWindow) {
    start(3);
    run({key::F1, key::Space});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], seen[0]);
    const Screen& s = seen[1];
    EXPECT_EQ(text(s, 37, 18, 6), " Help ");
    EXPECT_EQ(text(s, 2, 19, 70), " Ctrl+E or Upkey:Up  Ctrl+X or Downkey:Down  Ctrl+F or Rightkey:Right ");
    EXPECT_EQ(attr(s, 2, 19), 0x0E);
    // Column 19 is the first character behind the colon of "Upkey:Up", where the colour changes
    // from that of the key names to that of the actions.
    EXPECT_EQ(attr(s, 19, 19), 0x0F);
    EXPECT_EQ(text(s, 2, 20, 78),
              " Ctrl+S or Leftkey:Left  Space:Change Sheet  PageUp:PageUp  PageDown:PageDown ");
    EXPECT_EQ(text(s, 2, 21, 43), "Home:Parameter edit  ENTER:Select  Esc:Exit");
    EXPECT_EQ(text(s, 2, 22, 49), "                            Hit any key to return");
    EXPECT_EQ(attr(s, 40, 22), 0x0C);
}

} // namespace
} // namespace xcdb::testing
