/*
 * Shows the loaded commands in three columns a sheet, lets the keyboard move a highlight over them
 * and starts the chosen one. A key is first tried as a move, which works on a copy of the position
 * held in Xcdb and tells whether the sheet must be drawn again. Other keys call the actions set in
 * Xcdb, show help or leave the list. Index, row and column describe the same entry, so a move has
 * to change them together.
 */
#include "workbench/command_list.h"

#include "workbench/console/help_window.h"

namespace xcdb {

namespace {

// The columns start at 3, 28 and 53; a step of 25 holds a 24-character name and one blank.
constexpr int kFirstColumn = 3, kColumnStep = 25, kLastColumn = 53;
// The scan code is in the high byte and the character in the low byte: Ctrl+S is 1Fh and 13h. Both
// must match.
constexpr uint16_t kEsc = 0x011B, kUp = 0x4800, kCtrlE = 0x1205, kDown = 0x5000, kCtrlX = 0x2D18,
                   kLeft = 0x4B00, kCtrlS = 0x1F13, kRight = 0x4D00, kCtrlF = 0x2106, kSpace = 0x3920,
                   kPageDown = 0x5100, kPageUp = 0x4900, kEnter = 0x1C0D, kHome = 0x4700, kCtrlR = 0x1312,
                   kF1 = 0x3B00;

int SheetOf(int index) {
    return index / kSheetEntries;
}

void TopOf(ListPosition& p, int sheet) {
    p.index = int16_t(sheet * kSheetEntries);
    p.row = 0;
    p.column = kFirstColumn;
}

// Draws at the stored row and column, with background 1 for the highlight and 0 to take it off.
// Rows count from 0 in the position but from 1 in the window.
void ShowEntry(Xcdb& x, int background) {
    PrintAt(x.console, x.listColumn, x.listRow + 1, 15, background, 0, "%s", x.currentEntry().name);
}

void ListHelp(Xcdb& x) {
    static constexpr KeyHelp kKeys[] = {
        {" Ctrl+E or Upkey:", "Up "},
        {" Ctrl+X or Downkey:", "Down "},
        {" Ctrl+F or Rightkey:", "Right \n"},
        {" Ctrl+S or Leftkey:", "Left "},
        {" Space:", "Change Sheet "},
        {" PageUp:", "PageUp "},
        {" PageDown:", "PageDown"},
        {" Home:", "Parameter edit "},
        {" ENTER:", "Select "},
        {" Esc:", "Exit\n"},
    };
    ShowKeyHelp(x.console, 1, 18, 80, 23, " Help ", kKeys,
                "                            Hit any key to return");
}

// Sets move only when it gives true; for another key the caller must not read it.
bool MoveFor(uint16_t key, ListMove& move) {
    switch (key) {
    case kUp:
    case kCtrlE:
        move = ListMove::Up;
        return true;
    case kDown:
    case kCtrlX:
        move = ListMove::Down;
        return true;
    case kLeft:
    case kCtrlS:
        move = ListMove::Left;
        return true;
    case kRight:
    case kCtrlF:
        move = ListMove::Right;
        return true;
    case kSpace:
        move = ListMove::ChangeSheet;
        return true;
    case kPageDown:
        move = ListMove::NextSheet;
        return true;
    case kPageUp:
        move = ListMove::PreviousSheet;
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

// Up from a column's first row goes to the foot of the column before, or of the last column of the
// sheet before; the column stop keeps the highlight in its column.
bool MoveUp(ListPosition& p, bool columnStop) {
    --p.row;
    --p.index;
    if (p.index < 0) {
        p.index = 0;
        p.row = 0;
    } else if (p.row < 0) {
        if (columnStop) {
            p.row = 0;
            ++p.index;
        } else if (p.index == 59 || p.index == 119) {
            // A sheet has 60 entries, so going up from index 60 lands on 59, on the sheet before,
            // and other names must be drawn.
            p.row = kSheetRows - 1;
            p.column = kLastColumn;
            return true;
        } else {
            // Still on the same sheet: from index 20, at the top of the second column, to 19 at
            // the foot of the first.
            p.row = kSheetRows - 1;
            p.column = int16_t(p.column - kColumnStep);
        }
    }
    return false;
}

bool MoveDown(ListPosition& p, int count, bool columnStop) {
    ++p.row;
    ++p.index;
    // Tested before the row, so that a full column at the end of the list leads nowhere: with 60
    // commands, down from 59 stays on 59.
    if (p.index >= count) {
        --p.index;
        --p.row;
    } else if (p.row == kSheetRows) {
        if (columnStop) {
            p.row = kSheetRows - 1;
            --p.index;
        } else if (p.index == 60 || p.index == 120) {
            p.row = 0;
            p.column = kFirstColumn;
            return true;
        } else {
            p.row = 0;
            p.column = int16_t(p.column + kColumnStep);
        }
    }
    return false;
}

// Left and right stay on the sheet and on the row.
void MoveLeft(ListPosition& p) {
    if (p.column != kFirstColumn) {
        p.index = int16_t(p.index - kSheetRows);
        p.column = int16_t(p.column - kColumnStep);
    }
}

void MoveRight(ListPosition& p, int count) {
    // With 45 commands, right from index 30 would reach 50, so the highlight stays where it is.
    if (p.column != kLastColumn && p.index + kSheetRows < count) {
        p.index = int16_t(p.index + kSheetRows);
        p.column = int16_t(p.column + kColumnStep);
    }
}

// The sheet a sheet move goes to: Space goes round, PageDown stops at the last sheet there is
// (and from the third stays there), PageUp at the first.
int SheetAfter(ListMove move, int sheet, int count) {
    switch (move) {
    case ListMove::ChangeSheet:
        // A sheet counts only if it holds a command: the 61st opens the second sheet, the 121st
        // the third.
        if (sheet == 0) return count > 60 ? 1 : 0;
        if (sheet == 1) return count > 120 ? 2 : 0;
        return 0;
    case ListMove::NextSheet:
        if (sheet == 0) return count > 60 ? 1 : 0;
        if (sheet == 1) return count > 120 ? 2 : 1;
        return 2;
    default:
        return sheet == 2 ? 1 : 0;
    }
}

} // namespace

// True asks the caller to draw the sheet again; sheet moves give it even when they end on the
// sheet they began on.
bool ApplyMove(ListPosition& p, ListMove move, int count, bool columnStop) {
    switch (move) {
    case ListMove::Up:
        return MoveUp(p, columnStop);
    case ListMove::Down:
        return MoveDown(p, count, columnStop);
    case ListMove::Left:
        MoveLeft(p);
        return false;
    case ListMove::Right:
        MoveRight(p, count);
        return false;
    case ListMove::ChangeSheet:
    case ListMove::NextSheet:
    case ListMove::PreviousSheet:
        TopOf(p, SheetAfter(move, SheetOf(p.index), count));
        return true;
    }
    return false;
}

// The block counts columns, three to a sheet: for block 3 the third column starts at index (3 + 2)
// * 20 = 100. Places past the last command are blanked, or names of the sheet shown before would
// remain.
void DrawSheet(Xcdb& x, int block) {
    for (int j = 0; j < 3; ++j) {
        for (int r = 0; r < kSheetRows; ++r) {
            int index = (block + j) * kSheetRows + r;
            int column = kFirstColumn + kColumnStep * j;
            if (index < x.commandCount)
                PrintAt(x.console, column, r + 1, 15, 0, 0, "%s", x.commands[index].name);
            else
                PrintAt(x.console, column, r + 1, 15, 0, 0, "%25s", "");
        }
    }
}

void CommandListScreen(Xcdb& x) {
    Console& c = x.console;
    if (OpenWin(c, 1, 2, 80, 23, 15, 0, 7, 0, " Commands ", 15, 0) != 0) {
        x.exit(1);
        return;
    }
    DrawSheet(x, SheetOf(x.currentCommand) * 3);
    for (;;) {
        // Done on every pass, so the highlight follows a move and is put back after an action or
        // the help window.
        ShowEntry(x, 1);
        uint16_t key = ReadKeyCode(c);
        ListMove move;
        if (MoveFor(key, move)) {
            // Must come before the position changes, since ShowEntry draws at the stored one; a
            // move within the sheet would otherwise leave the old entry highlighted.
            ShowEntry(x, 0);
            ListPosition p{x.currentCommand, x.listRow, x.listColumn};
            if (ApplyMove(p, move, x.commandCount, x.columnStop)) DrawSheet(x, SheetOf(p.index) * 3);
            x.currentCommand = p.index;
            x.listRow = p.row;
            x.listColumn = p.column;
            continue;
        }
        switch (key) {
        case kEsc:
            // The position stays in Xcdb, so the list can open again on the same entry.
            CloseWin(c);
            SetCursorVisible(c, false);
            return;
        case kEnter:
            // A length of 0 leaves no CDB to send, so Enter goes to the memory map. A key whose
            // action is not set does nothing.
            if (x.currentEntry().cdbLen == 0) {
                if (x.actions.MapMemoryAtAddress) x.actions.MapMemoryAtAddress(x);
            } else if (x.actions.ExecuteNow) {
                x.actions.ExecuteNow(x);
            }
            break;
        case kHome:
            if (x.actions.ExecuteWithDialogs) x.actions.ExecuteWithDialogs(x);
            break;
        case kCtrlR:
            if (x.actions.ResetTarget) x.actions.ResetTarget(x, x.currentTarget);
            break;
        case kF1:
            ListHelp(x);
            break;
        default:
            break;
        }
    }
}

} // namespace xcdb
