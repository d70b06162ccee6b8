#include "workbench/dialogs/dialogs.h"
#include "workbench/editor/editor.h"
#include "workbench/popup.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

constexpr const char* kNothingMovedIn = "Nothing moved in (host status 12h): the direction may be wrong";
constexpr const char* kNothingMovedOut = "Nothing moved out (host status 12h): the direction may be wrong";

void waitAndClose(Xcdb& x) {
    // Keys typed earlier are dropped first, or one of them could close the window before it is
    // read.
    FlushKeys(x.console);
    WaitKey(x.console);
    CloseWin(x.console);
}

} // namespace

void ShowResultData(Xcdb& x) {
    if (x.lastResult != result::Good) return; // the run has shown its error already
    const CommandEntry& e = x.currentEntry();
    // An over-run or under-run that moved nothing counts as good, yet the data never went the
    // way the command file says: most likely its direction column is wrong for this command.
    const bool nothingMoved = e.dataSize != 0 && NothingMovedOverAspi(x);
    if (e.direction == kDataIn && e.dataSize != 0) {
        OpenPopup(x, 2, 11, 79, 23, " Result Data ");
        DumpLines(x, x.DataBuffer.get(), 10);
        if (nothingMoved) {
            // Both on the last row, short of its last column (a character there scrolls the window).
            PrintAt(x.console, 1, 11, 14, 0, 0, kNothingMovedIn);
            PrintAt(x.console, 63, 11, 12, 0, 0, "Hit Any Key !");
        } else {
            PrintAt(x.console, 32, 11, 12, 0, 0, "Hit Any Key !");
        }
    } else if (nothingMoved) {
        OpenPopup(x, 6, 5, 73, 8, "");
        PrintAt(x.console, 2, 1, 14, 0, 0, kNothingMovedOut);
        PrintAt(x.console, 27, 2, 12, 0, 0, "Hit Any Key !");
    } else {
        OpenPopup(x, 30, 5, 49, 7, "");
        PrintAt(x.console, 3, 1, 12, 0, 0, "Hit Any Key !");
    }
    waitAndClose(x);
}

void ShowMemoryMap(Xcdb& x) {
    if (x.lastResult != result::Good) return;
    SetCursorVisible(x.console, false);
    OpenPopup(x, 2, 7, 79, 25, " Mapping Memory ");
    DumpLines(x, x.DataBuffer.get(), 16);
    PrintAt(x.console, 32, 17, 12, 0, 0, "Hit Any Key !");
    waitAndClose(x);
}

} // namespace xcdb
