#include <cstring>

#include "platform/keyboard/keyboard.h"
#include "workbench/popup.h"
#include "workbench/targets/targets.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

namespace k = platform::key;

constexpr int kMaxAdapters = 8;
constexpr int kLineColumn = 27;
constexpr uint16_t kCtrlE = 0x1205, kCtrlX = 0x2D18, kCtrlD = 0x2004, kCtrlW = 0x1117;

// Only adapters that are listed have a line; an adapter number set by Ctrl-D or Ctrl-W beyond the
// list is not drawn, so nothing is written outside the window.
void printLine(Xcdb& x, int adapter, int background) {
    if (adapter >= x.selection.adapterCount) return;
    PrintAt(x.console, kLineColumn, adapter + 1, 15, background, 0, "--- %-16s---",
            x.selection.AdapterNames[adapter]);
}

void adapterHelp(Xcdb& x) {
    ShowHelpWindow(x, 1, 18, 80, 22, " Help ",
                   {{14, "Enter"},
                    {15, " :Select Host Adapter Number "},
                    {14, "Esc"},
                    {15, " :Exit \n"},
                    {12, "                         Hit any key to return "}});
}

void closeScreen(Xcdb& x) {
    CloseWin(x.console);
    SetCursorVisible(x.console, false);
}

} // namespace

void AdapterScreen(Xcdb& x) {
    char name[16];
    int count = InquireAdapter(x, 0, name);
    if (count > kMaxAdapters) count = kMaxAdapters;
    x.selection.adapterCount = count;
    // Without an adapter (CAM) the window keeps one empty text row: a window of two frame rows has
    // no inside to write into.
    OpenPopup(x, 12, 11, 63, 12 + (count > 0 ? count : 1), " Select  ");
    SetCursorVisible(x.console, false);
    for (int i = 0; i < count; ++i)
        PrintAt(x.console, 2, i + 1, 7, 0, 0, "Host Adapter No = %1d :       ", i);
    for (int i = 0; i < count; ++i) {
        InquireAdapter(x, uint8_t(i), name);
        std::memcpy(x.selection.AdapterNames[i], name, 16);
        x.selection.AdapterNames[i][16] = 0;
    }
    for (int i = 0; i < count; ++i)
        printLine(x, i, 0);
    const uint8_t remembered = x.currentAdapter;
    for (;;) {
        printLine(x, x.currentAdapter, 1);
        switch (ReadKeyCode(x.console)) {
        case k::Enter:
            closeScreen(x);
            return;
        case k::Esc:
            x.currentAdapter = remembered;
            closeScreen(x);
            return;
        case k::Up:
        case kCtrlE:
            printLine(x, x.currentAdapter, 0);
            if (x.currentAdapter > 0) --x.currentAdapter;
            break;
        case k::Down:
        case kCtrlX:
            printLine(x, x.currentAdapter, 0);
            if (x.currentAdapter + 1 < count) ++x.currentAdapter;
            break;
        case kCtrlD:
            x.currentAdapter = 1;
            closeScreen(x);
            return;
        case kCtrlW:
            x.currentAdapter = 0;
            closeScreen(x);
            return;
        case k::F1:
            adapterHelp(x);
            break;
        default:
            break;
        }
    }
}

} // namespace xcdb
