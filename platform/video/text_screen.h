#pragma once
// The 80x25 text memory and the BIOS video services over it. Coordinates here are 0-based cells,
// as the BIOS has them. Every change is tracked per row (first and last changed column) so that a
// terminal sends only what changed.
#include <array>
#include <cstdint>

namespace platform {

struct Cell {
    uint8_t ch = ' ';    // code page 437
    uint8_t attr = 0x07; // foreground + 16 x background, bit 7 blink
    bool operator==(const Cell&) const = default;
};

struct DirtySpan {
    int first = -1; // -1: row unchanged
    int last = -1;
};

class TextScreen {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    TextScreen();

    // int 10h AH=00h / 0Fh: modes 3 (colour) and 7 (monochrome); setting clears the screen.
    void setMode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    // int 10h AH=01h: start and end line; bit 5 (20h) of start hides the cursor.
    void setCursorShape(uint8_t start, uint8_t end);
    uint16_t cursorShape() const { return cursorShape_; } // start << 8 | end
    bool cursorVisible() const;
    // int 10h AH=02h / 03h (page 0).
    void setCursorPos(int col, int row);
    int cursorCol() const { return cursorCol_; }
    int cursorRow() const { return cursorRow_; }
    // int 10h AH=09h: count copies of a cell from (col, row) on, along the row and onto the next
    // rows; the cursor does not move.
    void writeCharAttr(int col, int row, uint8_t ch, uint8_t attr, int count = 1);
    // int 10h AH=08h.
    Cell readCharAttr(int col, int row) const { return peek(col, row); }
    // int 10h AH=06h / 07h: scroll the rectangle up or down by n rows (0 = clear), blank rows in attr.
    void scrollUp(int left, int top, int right, int bottom, int n, uint8_t attr);
    void scrollDown(int left, int top, int right, int bottom, int n, uint8_t attr);

    // Direct access to the text memory (segment B800h / B000h). Out-of-range cells are ignored.
    // Inline: a program that draws a few cells after every command (a count) pays no call for them.
    void poke(int col, int row, Cell cell) {
        if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
        Cell& at = cells_[row][col];
        if (at == cell) return;
        at = cell;
        touch(col, row);
    }
    Cell peek(int col, int row) const;
    // Video memory seen as bytes: offset = row * 160 + col * 2 (character, then attribute).
    uint8_t peekByte(uint32_t offset) const;
    void pokeByte(uint32_t offset, uint8_t value);

    // Change tracking for the terminal.
    DirtySpan dirty(int row) const { return dirty_[row]; }
    bool anyDirty() const { return anyDirty_; }
    bool cursorChanged() const { return cursorChanged_; }
    void clearDirty();
    void markAllDirty();

  private:
    void touch(int col, int row);
    static bool clipScroll(int& left, int& top, int& right, int& bottom, int& n);
    std::array<std::array<Cell, kColumns>, kRows> cells_{};
    std::array<DirtySpan, kRows> dirty_{};
    bool anyDirty_ = true;
    bool cursorChanged_ = true;
    uint8_t mode_ = 3;
    uint16_t cursorShape_ = 0x0607;
    int cursorCol_ = 0;
    int cursorRow_ = 0;
};

} // namespace platform
