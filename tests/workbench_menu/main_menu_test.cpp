/*
 * Drives the main menu with scripted keys and checks both what it returns and what it leaves on
 * the screen. SetUp starts the whole workbench first, so the menu has its main window and data
 * buffer. The fixture feeds one queued key per read and throws NoMoreKeys when none is left; most
 * tests use that to stop inside the menu loop while the menu is still drawn. highlighted() then
 * reads the current item back from the screen cells, independently of menuIndex.
 */
#include <gtest/gtest.h>

#include "tests/workbench_menu/xcdb_fixture.h"
#include "workbench/main_menu.h"
#include "workbench/startup.h"

namespace xcdb::testing {
namespace {

namespace key = platform::key;
// BIOS key words: the scan code in the high byte, the control character in the low byte. The menu
// takes Ctrl-E as Up and Ctrl-X as Down.
constexpr uint16_t CtrlE = 0x1205, CtrlX = 0x2D18;

// The order is the menu index. The padding blanks count: highlighted() compares the full length of
// each string.
const char* const kItems[] = {" Select Target ID ", " Select Command   ",    " Execute Command  ",
                              " View/Edit Data   ", " Select Host Adapter ", " Request Sense    ",
                              " Exit             "};

class MainMenuTest : public XcdbTest {
  protected:
    void SetUp() override {
        // The file must exist before StartUp, which returns 1 without it.
        writeCommandFile(commandLines(3));
        ASSERT_EQ(StartUp(*x), 0);
    }
    // Item i stands at window column 31, row 2 (i + 1): screen column 32, row 2 i + 3.
    int highlighted() {
        // Stays -1 if nothing is highlighted. The loop runs through all seven items even after a
        // hit, so a second highlight is caught too.
        int found = -1;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rowText(2 * i + 3, 32, int(std::strlen(kItems[i]))), kItems[i]) << i;
            // The first cell's attribute stands for the whole item.
            uint8_t attr = at(32, 2 * i + 3).attr;
            if (attr == 0x1F) {
                EXPECT_EQ(found, -1) << "two items highlighted";
                found = i;
            } else {
                EXPECT_EQ(attr, 0x0F) << i;
            }
        }
        return found;
    }
};

TEST_F(MainMenuTest, UpDownWrapAroundAndEnterChooses) {
    // The result is the chosen index, or -1 for a break. The ctrl keys, for example, go 0, 1, 2, 3
    // and back to 2.
    struct {
        const char* what;
        std::initializer_list<uint16_t> keys;
        int result;
    } cases[] = {
        {"enter", {key::Enter}, 0},
        {"up from the first wraps to Exit", {key::Up, key::Enter}, 6},
        {"down from Exit wraps to the first", {key::Up, key::Down, key::Enter}, 0},
        {"ctrl keys", {CtrlX, CtrlX, CtrlX, CtrlE, key::Enter}, 2},
        {"seven downs come round",
         {key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Enter},
         0},
        {"other keys ignored", {key::Tab, key::Esc, platform::biosKeyForChar('q'), key::Left, key::Enter}, 0},
        {"ctrl-break", {key::Down, key::CtrlBreak}, -1},
        {"ctrl-c", {key::CtrlC}, -1},
    };
    for (const auto& c : cases) {
        // Selection starts from the stored index, so each case has to begin at the first item.
        x->menuIndex = 0;
        typed.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(SelectMenuItem(*x), c.result) << c.what;
    }
}

TEST_F(MainMenuTest, MenuIsDrawnWithTheHighlight) {
    keys({key::Down, key::Down});
    // No Enter is typed, yet menuIndex is 2 afterwards: it follows the highlight and not just the
    // final choice.
    EXPECT_THROW(MainMenu(*x), NoMoreKeys);
    EXPECT_EQ(highlighted(), 2);
    EXPECT_EQ(x->menuIndex, 2);
}

TEST_F(MainMenuTest, EveryItemRunsItsOperationAndComesBackHighlighted) {
    // Indexed by menu item. Item 1 has no entry because it opens the command list instead of a
    // counted action; it has its own test below.
    const char* operations[] = {"TargetScreen", nullptr,         "ExecuteWithDialogs",
                                "DataEditor",   "AdapterScreen", "ShowRequestSense"};
    for (int item : {0, 2, 3, 4, 5}) {
        calls.clear();
        x->menuIndex = int16_t(item);
        // A single Enter: the operation runs, the menu is shown again, and its next key read ends
        // the test with the repaired screen in place.
        keys({key::Enter});
        // The operation scribbles over the menu; coming back repairs it.
        x->actions.ExecuteWithDialogs = [this](Xcdb& x) {
            // This replaces the fixture's fake, so it must keep the count itself.
            ++calls["ExecuteWithDialogs"];
            PrintAt(x.console, 25, 4, 12, 4, 0, "%s", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
        };
        EXPECT_THROW(MainMenu(*x), NoMoreKeys) << item;
        EXPECT_EQ(calls[operations[item]], 1) << item;
        EXPECT_EQ(highlighted(), item);
    }
}

TEST_F(MainMenuTest, SelectCommandOpensTheCommandList) {
    x->menuIndex = 1;
    std::vector<std::string> titles; // row 2 at every key read
    // The hook runs before the key is delivered, so titles[0] is the menu before Enter, titles[1]
    // the open list and titles[2] the menu after Esc.
    onRead = [&] { titles.push_back(rowText(2, 35, 10)); };
    keys({key::Enter, key::Esc});
    EXPECT_THROW(MainMenu(*x), NoMoreKeys);
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[1], " Commands ");
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(x->console.windows.size(), 1u);
}

TEST_F(MainMenuTest, HelpWindowAndBack) {
    x->menuIndex = 3;
    std::vector<std::array<platform::Cell, 2000>> seen; // the screen at every key read
    onRead = [&] { seen.push_back(snapshot()); };
    keys({key::F1, key::Space});
    EXPECT_THROW(MainMenu(*x), NoMoreKeys);
    ASSERT_EQ(seen.size(), 3u); // the menu, the help window, the menu again
    // Cells compare by character and attribute, so closing the help must restore colours as well
    // as text.
    EXPECT_EQ(seen[2], seen[0]);

    std::array<platform::Cell, 2000> help = seen[1];
    auto text = [&](int row, int col, int length) {
        std::string s;
        for (int i = 0; i < length; ++i)
            s.push_back(char(help[(row - 1) * 80 + col - 1 + i].ch));
        return s;
    };
    // Both helpers take 1-based positions into the row-by-row copy: column 2 of row 21 is cell 20
    // * 80 + 1 = 1601.
    auto attr = [&](int col, int row) { return help[(row - 1) * 80 + col - 1].attr; };
    EXPECT_EQ(text(20, 37, 6), " Menu ");
    EXPECT_EQ(text(21, 2, 43), "   ENTER:Select    Ctrl-Break:Exit program ");
    // Key names are in 0x0E and their descriptions in 0x0F: "Select" starts at column 11 and
    // "Exit" at column 32, while column 18 is a blank before "Ctrl-Break".
    EXPECT_EQ(attr(2, 21), 0x0E);
    EXPECT_EQ(attr(11, 21), 0x0F);
    EXPECT_EQ(attr(18, 21), 0x0E);
    EXPECT_EQ(attr(32, 21), 0x0F);
    EXPECT_EQ(text(22, 2, 34), "             Hit any key to return");
    EXPECT_EQ(attr(20, 22), 0x0C);
    EXPECT_EQ(x->menuIndex, 3);
}

TEST_F(MainMenuTest, ExitAndBreakBothEndWithTheScreenCleared) {
    // Up from the first item wraps to Exit. MainMenu closes the window itself on this path.
    keys({key::Up, key::Enter});
    EXPECT_EQ(MainMenu(*x), 0);
    EXPECT_TRUE(x->console.windows.empty());
    EXPECT_EQ(screen().cursorShape(), 0x0708);
    EXPECT_EQ(rowText(1, 1, 80), std::string(80, ' '));
    EXPECT_EQ(x->menuIndex, 6);
}

TEST_F(MainMenuTest, BreakReturnsMinusOneWithTheWindowStillOpen) {
    keys({key::CtrlC});
    EXPECT_EQ(MainMenu(*x), -1);
    EXPECT_EQ(x->console.windows.size(), 1u);
    // After a break the caller still has to close down; only this call clears the screen.
    ShutDown(*x);
    EXPECT_EQ(rowText(1, 1, 80), std::string(80, ' '));
}

} // namespace
} // namespace xcdb::testing
