/*
 * Checks a text screen of 80 columns by 25 rows whose cells each hold a character and an attribute
 * byte. Each test builds its own TextScreen, changes it through cursor, cell, scroll or byte
 * calls, and reads the result back with peek and the getters, so no state passes between tests. A
 * blank is a space with attribute 0x07, and that is also what a read outside the columns gives.
 * Byte offsets reach the same cells as column and row pairs do.
 */
#include <gtest/gtest.h>

#include "platform/video/text_screen.h"

namespace platform {
namespace {

TEST(TextScreen, SettingTheModeClearsAndResetsTheCursor) {
    TextScreen s;
    s.poke(3, 4, Cell{'X', 0x1E});
    s.setCursorShape(0x20, 0x20);
    s.setCursorPos(10, 10);
    s.setMode(7);
    EXPECT_EQ(s.mode(), 7);
    EXPECT_EQ(s.peek(3, 4), (Cell{' ', 0x07}));
    EXPECT_EQ(s.cursorShape(), 0x0B0C);
    EXPECT_EQ(s.cursorCol(), 0);
    s.setCursorShape(0x20, 0x20);
    s.setMode(3);
    EXPECT_EQ(s.cursorShape(), 0x0607);
    EXPECT_EQ(s.cursorRow(), 0);
}

TEST(TextScreen, HideBitOfTheCursorStartLine) {
    struct Case {
        uint8_t start, end;
        bool visible;
    } cases[] = {{6, 7, true},        {5, 6, true},        {0, 7, true},
                 {0x20, 0x20, false}, {0x32, 0x32, false}, {0x20, 0x00, false}};
    TextScreen s;
    for (const Case& c : cases) {
        s.setCursorShape(c.start, c.end);
        EXPECT_EQ(s.cursorShape(), c.start << 8 | c.end);
        EXPECT_EQ(s.cursorVisible(), c.visible) << int(c.start);
    }
}

TEST(TextScreen, WriteCharAttrRepeatsOntoNextRowsWithoutMovingTheCursor) {
    TextScreen s;
    s.setCursorPos(1, 1);
    s.writeCharAttr(78, 0, 'A', 0x4F, 4);
    EXPECT_EQ(s.peek(78, 0), (Cell{'A', 0x4F}));
    EXPECT_EQ(s.peek(79, 0), (Cell{'A', 0x4F}));
    EXPECT_EQ(s.peek(0, 1), (Cell{'A', 0x4F}));
    EXPECT_EQ(s.peek(1, 1), (Cell{'A', 0x4F}));
    EXPECT_EQ(s.peek(2, 1), (Cell{' ', 0x07}));
    EXPECT_EQ(s.cursorCol(), 1);
    // Stops at the end of the text memory.
    s.writeCharAttr(79, 24, 'Z', 0x07, 100);
    EXPECT_EQ(s.peek(79, 24).ch, 'Z');
    // Had the 100 cells wrapped to the top, they would have covered cells 0 to 98 and made this a
    // Z.
    EXPECT_EQ(s.readCharAttr(78, 0), (Cell{'A', 0x4F}));
}

// Gives each row its own letter, A for row 0 to Y for row 24, so a character read back tells which
// row it came from.
void fillRows(TextScreen& s) {
    for (int row = 0; row < TextScreen::kRows; ++row)
        for (int col = 0; col < TextScreen::kColumns; ++col)
            s.poke(col, row, Cell{uint8_t('A' + row), 0x07});
}

TEST(TextScreen, ScrollUpAndDownMoveOnlyTheRectangle) {
    TextScreen s;
    fillRows(s);
    // Left, top, right, bottom, rows, fill attribute, with the edges included. Rows 2 to 6 hold C
    // to G; two rows up, row 2 shows E, row 4 shows G, and rows 5 and 6 are blanked.
    s.scrollUp(10, 2, 20, 6, 2, 0x1F);
    EXPECT_EQ(s.peek(10, 2).ch, 'E');
    EXPECT_EQ(s.peek(20, 4).ch, 'G');
    EXPECT_EQ(s.peek(15, 5), (Cell{' ', 0x1F}));
    EXPECT_EQ(s.peek(15, 6), (Cell{' ', 0x1F}));
    EXPECT_EQ(s.peek(9, 2).ch, 'C');  // left of the rectangle
    EXPECT_EQ(s.peek(21, 2).ch, 'C'); // right of it
    EXPECT_EQ(s.peek(15, 7).ch, 'H'); // below it

    fillRows(s);
    s.scrollDown(0, 0, 79, 3, 1, 0x70);
    EXPECT_EQ(s.peek(0, 0), (Cell{' ', 0x70}));
    EXPECT_EQ(s.peek(0, 1).ch, 'A');
    EXPECT_EQ(s.peek(0, 3).ch, 'C');
    EXPECT_EQ(s.peek(0, 4).ch, 'E');

    fillRows(s);
    s.scrollUp(0, 0, 79, 24, 0, 0x02); // 0 rows: clear
    EXPECT_EQ(s.peek(40, 12), (Cell{' ', 0x02}));
    fillRows(s);
    s.scrollDown(0, 20, 79, 24, 9, 0x03); // more rows than it has: clear
    EXPECT_EQ(s.peek(40, 24), (Cell{' ', 0x03}));
    EXPECT_EQ(s.peek(40, 19).ch, 'T');
}

TEST(TextScreen, VideoMemoryBytesMapToCells) {
    TextScreen s;
    // Offset 330 is row 2 (320) plus column 5 (10); the even byte is the character, the odd one
    // its attribute.
    s.pokeByte(2 * 160 + 5 * 2, 0xC9);
    s.pokeByte(2 * 160 + 5 * 2 + 1, 0x1E);
    EXPECT_EQ(s.peek(5, 2), (Cell{0xC9, 0x1E}));
    s.poke(79, 24, Cell{'z', 0x70});
    EXPECT_EQ(s.peekByte(3998), 'z');
    EXPECT_EQ(s.peekByte(3999), 0x70);
    s.pokeByte(4000, 1); // outside: ignored
    s.poke(80, 0, Cell{'x', 1});
    EXPECT_EQ(s.peek(80, 0), (Cell{' ', 0x07}));
}

TEST(TextScreen, ChangesAreTrackedPerRow) {
    TextScreen s;
    EXPECT_TRUE(s.anyDirty());
    s.clearDirty();
    EXPECT_FALSE(s.anyDirty());
    EXPECT_FALSE(s.cursorChanged());
    s.poke(9, 3, Cell{'b', 0x07});
    s.poke(5, 3, Cell{'a', 0x07});
    s.poke(0, 4, Cell{' ', 0x07}); // unchanged cell: not dirty
    EXPECT_TRUE(s.anyDirty());
    // The range grows both ways to hold columns 9 and 5; an untouched row has first at -1.
    EXPECT_EQ(s.dirty(3).first, 5);
    EXPECT_EQ(s.dirty(3).last, 9);
    EXPECT_EQ(s.dirty(4).first, -1);
    s.setCursorPos(3, 3);
    EXPECT_TRUE(s.cursorChanged());
    s.clearDirty();
    s.markAllDirty();
    EXPECT_EQ(s.dirty(24).first, 0);
    EXPECT_EQ(s.dirty(24).last, 79);
}

} // namespace
} // namespace platform
