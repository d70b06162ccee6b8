#pragma once
// The " Execute " window: target, name, CDB, direction, data size, count and error stop of the
// current command, shown while a command is edited and run.
#include "workbench/xcdb.h"

namespace xcdb {

// Sets remainingCount to 1, opens the window (a refusal ends the program) and shows the fields.
void OpenExecuteWindow(Xcdb& x);
// Hides the cursor and prints every row of the window.
void ShowExecuteFields(Xcdb& x);
// The count field alone (the command's remaining repeats).
void ShowExecuteCount(Xcdb& x);
void CloseExecuteWindow(Xcdb& x);

// Runs the current command remainingCount times (the " Execute " window is open): FFh pre-fill for
// Data In, Esc between commands, error and sense windows, error stop. Sets lastResult.
void RunCurrentCommand(Xcdb& x);

} // namespace xcdb
