#pragma once
// Formatted output at a position of the current text window, and the cursor.
#include "workbench/console/console.h"

namespace xcdb {

// printf-style text (at most 80 characters) at (column, row) of the current text window, or centred
// at column 40 - length / 2 when centre is not 0. The colours stay set. Returns 1.
int PrintAt(Console& console, int column, int row, int colour, int background, int centre, const char* format,
            ...) __attribute__((format(printf, 7, 8)));

// Writes text at the text position in `colour` on the current background (the help windows' pieces).
void PutColoured(Console& console, int colour, const char* text);
// PrintAt for a text that needs no formatting (no centring).
void PutTextAt(Console& console, int column, int row, int colour, int background, const char* text);

// Cursor shape lines 7-8 when visible, hidden otherwise.
void SetCursorVisible(Console& console, bool visible);

} // namespace xcdb
