#pragma once
// The pop-up windows of the workbench's screens: white text on black in a grey frame, white title;
// help texts are pieces in alternating colours written one after the other from the text position.
#include <initializer_list>

#include "workbench/console/text_output.h"
#include "workbench/xcdb.h"

namespace xcdb {

// A window the screen cannot do without: a refusal ends the program.
inline void OpenPopup(Xcdb& x, int left, int top, int right, int bottom, const char* title) {
    if (OpenWin(x.console, left, top, right, bottom, 15, 0, 7, 0, title, 15, 0) != 0) x.exit(1);
}

struct HelpPiece {
    int colour;
    const char* text;
};

// A help window: its pieces written one after the other, then "Hit any key" and it closes.
inline void ShowHelpWindow(Xcdb& x, int left, int top, int right, int bottom, const char* title,
                           std::initializer_list<HelpPiece> pieces) {
    OpenPopup(x, left, top, right, bottom, title);
    for (const HelpPiece& piece : pieces)
        PutColoured(x.console, piece.colour, piece.text);
    FlushKeys(x.console);
    WaitKey(x.console);
    CloseWin(x.console);
}

} // namespace xcdb
