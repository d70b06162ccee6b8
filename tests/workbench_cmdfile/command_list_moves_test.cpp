/*
 * Checks the cursor arithmetic of the command list through ApplyMove, without a screen. A position
 * holds index, row and column redundantly, on sheets of three columns with 20 rows each. A table
 * of single moves pins down the edges of columns, sheets and list, and long random walks then
 * check that the three values never drift apart.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "workbench/command_list.h"

namespace xcdb {
namespace {

using M = ListMove;

// Derives row and window column from the index, so a case needs to name only the index. For 45 the
// row is 45 % 20 = 5 and the column 3 + 25 * 2 = 53; for 125 they are 5 and 3, as the column
// starts over on each sheet.
ListPosition At(int index) {
    ListPosition p;
    p.index = int16_t(index);
    p.row = int16_t(index % 20);
    p.column = int16_t(3 + 25 * ((index % 60) / 20));
    return p;
}

// One move from a given index in a list of `count` entries. A move that has no target leaves the
// index as it was, so `to` equals `from`: with 45 entries, Right from 25 would reach 45, which is
// past the last index 44.
struct MoveCase {
    const char* what;
    int count;
    bool columnStop;
    int from;
    M move;
    int to;
    // The expected return value of ApplyMove. It is true for the sheet moves even when the sheet
    // stays the same, and for Up and Down only when they cross to another sheet.
    bool sheetDrawn;
};

TEST(CommandListMovesTest, MovesOverFortyFiveAndOneHundredThirtyEntries) {
    const MoveCase cases[] = {
        // 45 entries: the third column holds 40-44 only.
        {"right from row 0 of column 2", 45, true, 20, M::Right, 40, false},
        {"right from row 4 of column 2", 45, true, 24, M::Right, 44, false},
        {"right from row 5 of column 2", 45, true, 25, M::Right, 25, false},
        {"right from row 19 of column 2", 45, true, 39, M::Right, 39, false},
        {"right from column 1", 45, true, 7, M::Right, 27, false},
        {"right from column 3", 45, true, 42, M::Right, 42, false},
        {"left from column 1", 45, true, 3, M::Left, 3, false},
        {"left from column 3", 45, true, 43, M::Left, 23, false},
        {"down on the last entry", 45, false, 44, M::Down, 44, false},
        {"up on entry 0", 45, false, 0, M::Up, 0, false},
        {"space stays on sheet 0", 45, true, 33, M::ChangeSheet, 0, true},
        {"page down stays on sheet 0", 45, true, 33, M::NextSheet, 0, true},
        {"page up on sheet 0", 45, true, 33, M::PreviousSheet, 0, true},
        // Column stop on: no flowing between columns.
        {"stop: down on row 19", 130, true, 19, M::Down, 19, false},
        {"stop: up on row 0", 130, true, 20, M::Up, 20, false},
        {"stop: down on 119", 130, true, 119, M::Down, 119, false},
        {"stop: up on 120", 130, true, 120, M::Up, 120, false},
        {"stop: down inside a column", 130, true, 5, M::Down, 6, false},
        // Column stop off: the highlight flows on, across sheets at 59/60 and 119/120.
        {"flow: down to the next column", 130, false, 19, M::Down, 20, false},
        {"flow: up to the previous column", 130, false, 40, M::Up, 39, false},
        {"flow: down from 59 to sheet 1", 130, false, 59, M::Down, 60, true},
        {"flow: up from 60 to sheet 0", 130, false, 60, M::Up, 59, true},
        {"flow: down from 119 to sheet 2", 130, false, 119, M::Down, 120, true},
        {"flow: up from 120 to sheet 1", 130, false, 120, M::Up, 119, true},
        {"flow: down on the last entry", 130, false, 129, M::Down, 129, false},
        // Sheets with 130 entries.
        {"space 0 -> 1", 130, true, 15, M::ChangeSheet, 60, true},
        {"space 1 -> 2", 130, true, 75, M::ChangeSheet, 120, true},
        {"space 2 -> 0", 130, true, 125, M::ChangeSheet, 0, true},
        {"page down 0 -> 1", 130, true, 15, M::NextSheet, 60, true},
        {"page down 1 -> 2", 130, true, 75, M::NextSheet, 120, true},
        {"page down on 2 goes to its top", 130, true, 125, M::NextSheet, 120, true},
        {"page up 2 -> 1", 130, true, 125, M::PreviousSheet, 60, true},
        {"page up 1 -> 0", 130, true, 75, M::PreviousSheet, 0, true},
        {"right on sheet 2 past the end", 130, true, 125, M::Right, 125, false},
        // 100 entries: two sheets.
        {"space 1 -> 0 without a third sheet", 100, true, 75, M::ChangeSheet, 0, true},
        {"page down on 1 without a third sheet", 100, true, 75, M::NextSheet, 60, true},
    };
    // All three fields are compared, since a move could set the right index and still leave a
    // stale row or column.
    for (const MoveCase& c : cases) {
        ListPosition p = At(c.from);
        bool drawn = ApplyMove(p, c.move, c.count, c.columnStop);
        ListPosition want = At(c.to);
        EXPECT_EQ(p.index, want.index) << c.what;
        EXPECT_EQ(p.row, want.row) << c.what;
        EXPECT_EQ(p.column, want.column) << c.what;
        EXPECT_EQ(drawn, c.sheetDrawn) << c.what;
    }
}

// Walks 5000 random moves for each count and column stop setting, which reaches sequences the
// table does not list.
TEST(CommandListMovesTest, IndexRowAndColumnAlwaysAgree) {
    // The fixed seed gives the same moves on each run, so a reported step can be reproduced. The
    // generator is not restarted between walks, so each one continues with other numbers.
    std::mt19937 random(47);
    const M moves[] = {M::Up, M::Down, M::Left, M::Right, M::ChangeSheet, M::NextSheet, M::PreviousSheet};
    // The counts include an empty list, a single entry, one exactly full sheet (60), one entry
    // more (61) and the full 180.
    for (int count : {0, 1, 45, 60, 61, 130, 180}) {
        for (bool columnStop : {true, false}) {
            ListPosition p;
            for (int step = 0; step < 5000; ++step) {
                // The divisor must match the number of entries in `moves`.
                M move = moves[random() % 7];
                ApplyMove(p, move, count, columnStop);
                ASSERT_GE(p.row, 0);
                ASSERT_LE(p.row, 19);
                ASSERT_TRUE(p.column == 3 || p.column == 28 || p.column == 53);
                // Rebuilds the index from sheet, column and row: index 87 has column 28 and row 7,
                // giving 60 + 20 * 1 + 7. The column check above comes first so that the division
                // by 25 is exact.
                ASSERT_EQ(p.index, 60 * (p.index / 60) + 20 * ((p.column - 3) / 25) + p.row)
                    << count << " " << columnStop << " step " << step;
                ASSERT_GE(p.index, 0);
                // In an empty list no index can lie below the count, so only the checks above
                // apply.
                if (count > 0) {
                    ASSERT_LT(p.index, count) << count << " " << columnStop << " step " << step;
                }
            }
        }
    }
}

} // namespace
} // namespace xcdb
