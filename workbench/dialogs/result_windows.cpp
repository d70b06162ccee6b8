/*
 * Shows the data buffer after a successful command in a pop-up that stays until a key is pressed.
 * With any other lastResult no window opens.
 */
#include "workbench/dialogs/dialogs.h"
#include "workbench/editor/editor.h"
#include "workbench/popup.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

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
    if (e.direction == kDataIn && e.dataSize != 0) {
        OpenPopup(x, 2, 11, 79, 23, " Result Data ");
        // Ten lines of 16 bytes are the 160 bytes that RunCurrentCommand pre-fills, so a shorter
        // transfer is followed by FFh.
        DumpLines(x, x.DataBuffer.get(), 10);
        PrintAt(x.console, 32, 11, 12, 0, 0, "Hit Any Key !");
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
