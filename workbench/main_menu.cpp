/*
 * Shows a vertical menu and runs the chosen item, over and over until the user leaves. MainMenu
 * draws the items, SelectMenuItem moves the highlight and returns an index, and RunItem turns that
 * index into a call. menuIndex lives in Xcdb, so the highlight is kept from one pass to the next.
 * Most screens are reached through x.actions, which main fills before the menu starts.
 */
#include "workbench/main_menu.h"

#include "workbench/command_list.h"
#include "workbench/console/help_window.h"
#include "workbench/startup.h"

namespace xcdb {

namespace {

// The order is tied to the case numbers in RunItem and to kExitItem; moving a text means changing
// those too.
constexpr const char* kMenuText[kMenuItems] = {
    " Select Target ID ",    " Select Command   ", " Execute Command  ", " View/Edit Data   ",
    " Select Host Adapter ", " Request Sense    ", " Exit             ",
};
constexpr int kMenuColumn = 31; // 40 minus half the first item's 18 characters
constexpr int kExitItem = 6;

constexpr uint16_t kUp = 0x4800, kCtrlE = 0x1205, kDown = 0x5000, kCtrlX = 0x2D18, kEnter = 0x1C0D,
                   kF1 = 0x3B00, kCtrlBreak = 0x0000, kCtrlC = 0x2E03;

void DrawItem(Xcdb& x, int index, int background) {
    // Items stand on every second row: index 0 on row 2, index 6 on row 14.
    PrintAt(x.console, kMenuColumn, 2 * (index + 1), 15, background, 0, "%s", kMenuText[index]);
}

void MenuHelp(Xcdb& x) {
    static constexpr KeyHelp kKeys[] = {{"   ENTER:", "Select "}, {"   Ctrl-Break:", "Exit program \n"}};
    ShowKeyHelp(x.console, 1, 20, 80, 23, " Menu ", kKeys, "             Hit any key to return");
}

void RunItem(Xcdb& x, int index) {
    XcdbActions& a = x.actions;
    switch (index) {
    case 0:
        // An action that is not set makes its item do nothing, and the menu goes on.
        if (a.TargetScreen) a.TargetScreen(x);
        break;
    case 1:
        CommandListScreen(x);
        break;
    case 2:
        if (a.ExecuteWithDialogs) a.ExecuteWithDialogs(x);
        break;
    case 3:
        if (a.DataEditor) a.DataEditor(x, x.DataBuffer.get(), kDataBufferSize);
        break;
    case 4:
        if (a.AdapterScreen) a.AdapterScreen(x);
        break;
    case 5:
        if (a.ShowRequestSense) a.ShowRequestSense(x);
        break;
    default:
        break;
    }
}

} // namespace

int SelectMenuItem(Xcdb& x) {
    for (;;) {
        DrawItem(x, x.menuIndex, 1);
        switch (ReadKeyCode(x.console)) {
        case kUp:
        case kCtrlE:
            // The old item is repainted on background 0 before the index moves, or two items would
            // stay highlighted.
            DrawItem(x, x.menuIndex, 0);
            x.menuIndex = int16_t(x.menuIndex == 0 ? kMenuItems - 1 : x.menuIndex - 1);
            break;
        case kDown:
        case kCtrlX:
            DrawItem(x, x.menuIndex, 0);
            x.menuIndex = int16_t(x.menuIndex == kMenuItems - 1 ? 0 : x.menuIndex + 1);
            break;
        case kEnter:
            return x.menuIndex;
        case kF1:
            MenuHelp(x);
            break;
        case kCtrlBreak:
        case kCtrlC:
            return -1;
        default:
            break;
        }
    }
}

int MainMenu(Xcdb& x) {
    for (;;) {
        // Redrawn on each pass without a highlight; SelectMenuItem then marks the item at
        // menuIndex.
        for (int i = 0; i < kMenuItems; ++i)
            DrawItem(x, i, 0);
        int index = SelectMenuItem(x);
        // ShutDown is left to the caller here, while the Exit item calls it below; main relies on
        // -1 to tell the two apart.
        if (index < 0) return -1;
        if (index == kExitItem) {
            ShutDown(x);
            return 0;
        }
        RunItem(x, index);
    }
}

} // namespace xcdb
