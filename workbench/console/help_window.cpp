/*
 * Shows a key list in a pop-up window, waits for one key, then closes the window, which brings
 * back the screen and text state it covered.
 */
#include "workbench/console/help_window.h"

#include "workbench/console/keys.h"
#include "workbench/console/text_output.h"
#include "workbench/console/window.h"

namespace xcdb {

namespace {
constexpr int kKeyColour = 14, kMeaningColour = 15, kFooterColour = 12;
}

void ShowKeyHelp(Console& c, int left, int top, int right, int bottom, const char* title,
                 std::span<const KeyHelp> keys, const char* footer, HelpCursor cursor) {
    if (OpenWin(c, left, top, right, bottom, 15, 0, 7, 0, title, 15, 0) != 0) {
        c.exitProgram(1);
        return;
    }
    if (cursor == HelpCursor::HiddenWhileShown) SetCursorVisible(c, false);
    for (const KeyHelp& k : keys) {
        PutColoured(c, kKeyColour, k.key);
        PutColoured(c, kMeaningColour, k.meaning);
    }
    PutColoured(c, kFooterColour, footer);
    // Keys typed ahead are dropped first; one still queued would end the wait, and with it the
    // help, at once.
    FlushKeys(c);
    WaitKey(c);
    if (cursor == HelpCursor::HiddenWhileShown) SetCursorVisible(c, true);
    CloseWin(c);
}

} // namespace xcdb
