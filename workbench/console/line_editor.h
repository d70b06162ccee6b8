#pragma once
// The one-line text field of the file prompts: insert and overwrite mode, F1 help.
#include <string>

#include "workbench/console/console.h"

namespace xcdb {

// Edits `text` in a field of length - 1 cells from (column, row) of the current text window.
// Enter: text becomes the field's length - 1 characters (blanks included) and true is returned.
// Esc: false, text unchanged.
bool EditLine(Console& console, std::string& text, int length, int column, int row);

} // namespace xcdb
