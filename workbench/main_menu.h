#pragma once
// The main menu: seven items, Up/Down with wrap-around, Enter runs an item, F1 help.
#include "workbench/xcdb.h"

namespace xcdb {

// Runs the menu; 0 after Exit (ShutDown already done), -1 after Ctrl-Break or Ctrl-C.
int MainMenu(Xcdb& x);

// The selection loop alone: the chosen index, or -1 after Ctrl-Break / Ctrl-C.
int SelectMenuItem(Xcdb& x);

} // namespace xcdb
