#pragma once
// The " Commands " screen: up to three sheets of 60 names in three columns of 20.
#include <cstdint>

#include "workbench/xcdb.h"

namespace xcdb {

inline constexpr int kSheetRows = 20;
inline constexpr int kSheetEntries = 60;

// Runs the screen until Esc.
void CommandListScreen(Xcdb& x);

// Draws the sheet whose first column block is `block` (0, 3 or 6).
void DrawSheet(Xcdb& x, int block);

// Where the highlight stands: index = 60 x sheet + 20 x ((column - 3) / 25) + row.
struct ListPosition {
    int16_t index = 0;  // currentCommand
    int16_t row = 0;    // 0-19
    int16_t column = 3; // window column 3, 28 or 53
};

enum class ListMove { Up, Down, Left, Right, ChangeSheet, NextSheet, PreviousSheet };

// One move over `count` entries; returns true when the highlight went to another sheet or to the top
// of one (the sheet is then drawn again).
bool ApplyMove(ListPosition& position, ListMove move, int count, bool columnStop);

} // namespace xcdb
