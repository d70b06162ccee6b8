/*
 * Holds the 80x25 cells, the cursor and a record of what changed since the last clearDirty().
 * After construction, cells are written through poke(), which drops positions outside the screen
 * and cells that stay equal and calls touch() for the rest, so scrolls, fills, byte writes and
 * mode sets need no tracking of their own. A reader can take the changed spans and the cursor flag
 * and then call clearDirty(); markAllDirty() asks for everything again.
 */
#include "platform/video/text_screen.h"

#include <algorithm>

namespace platform {

namespace {
constexpr Cell kBlank{' ', 0x07};
// The cursor a mode set leaves: lines 6-7 of the colour cell, 11-12 of the monochrome one.
constexpr uint16_t kDefaultCursorShape = 0x0607;
constexpr uint16_t kMonoCursorShape = 0x0B0C;
constexpr uint8_t kMonoMode = 7;
constexpr uint8_t kCursorHideBit = 0x20;
} // namespace

TextScreen::TextScreen() {
    for (auto& row : cells_)
        row.fill(kBlank);
    markAllDirty();
}

void TextScreen::setMode(uint8_t mode) {
    mode_ = mode;
    // Going through poke() marks only the cells that were not blank already.
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kColumns; ++col)
            poke(col, row, kBlank);
    const uint16_t shape = mode == kMonoMode ? kMonoCursorShape : kDefaultCursorShape;
    setCursorShape(shape >> 8, shape & 0xFF);
    setCursorPos(0, 0);
}

void TextScreen::setCursorShape(uint8_t start, uint8_t end) {
    const uint16_t shape = uint16_t(start << 8 | end);
    if (shape != cursorShape_) cursorChanged_ = true;
    cursorShape_ = shape;
}

bool TextScreen::cursorVisible() const {
    return ((cursorShape_ >> 8) & kCursorHideBit) == 0;
}

void TextScreen::setCursorPos(int col, int row) {
    // Unlike poke(), which ignores positions outside the screen, this moves them to the nearest
    // edge: column 80 becomes 79.
    col = std::clamp(col, 0, kColumns - 1);
    row = std::clamp(row, 0, kRows - 1);
    if (col != cursorCol_ || row != cursorRow_) cursorChanged_ = true;
    cursorCol_ = col;
    cursorRow_ = row;
}

void TextScreen::writeCharAttr(int col, int row, uint8_t ch, uint8_t attr, int count) {
    if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
    // A running cell number makes the copies wrap: three from column 78 of row 0 land on columns
    // 78 and 79 and on column 0 of row 1. They end at the last cell of the screen.
    int offset = row * kColumns + col;
    for (int i = 0; i < count && offset < kRows * kColumns; ++i, ++offset)
        poke(offset % kColumns, offset / kColumns, Cell{ch, attr});
}

// The BIOS scroll rectangle inside the screen; false when nothing is left of it. n = 0 or more rows
// than the rectangle has clears it.
bool TextScreen::clipScroll(int& left, int& top, int& right, int& bottom, int& n) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, kColumns - 1);
    bottom = std::min(bottom, kRows - 1);
    if (left > right || top > bottom) return false;
    // Taken after clipping, so n is compared with the rows that lie on the screen.
    const int height = bottom - top + 1;
    if (n <= 0 || n >= height) n = height;
    return true;
}

void TextScreen::scrollUp(int left, int top, int right, int bottom, int n, uint8_t attr) {
    if (!clipScroll(left, top, right, bottom, n)) return;
    // Rows move in place, so the loop runs downwards: row + n is read before it is overwritten.
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col)
            poke(col, row, row + n <= bottom ? cells_[row + n][col] : Cell{' ', attr});
}

void TextScreen::scrollDown(int left, int top, int right, int bottom, int n, uint8_t attr) {
    if (!clipScroll(left, top, right, bottom, n)) return;
    // Upwards here, since row - n must be read before it is replaced.
    for (int row = bottom; row >= top; --row)
        for (int col = left; col <= right; ++col)
            poke(col, row, row - n >= top ? cells_[row - n][col] : Cell{' ', attr});
}

Cell TextScreen::peek(int col, int row) const {
    if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return kBlank;
    return cells_[row][col];
}

uint8_t TextScreen::peekByte(uint32_t offset) const {
    if (offset >= uint32_t(kRows * kColumns * 2)) return 0xFF;
    // Offset 163 is row 1 with 3 left over, so column 1, and being odd it names the attribute.
    const Cell& cell = cells_[offset / 160][offset % 160 / 2];
    return offset % 2 == 0 ? cell.ch : cell.attr;
}

void TextScreen::pokeByte(uint32_t offset, uint8_t value) {
    if (offset >= uint32_t(kRows * kColumns * 2)) return;
    const int row = int(offset / 160);
    const int col = int(offset % 160 / 2);
    Cell cell = cells_[row][col];
    (offset % 2 == 0 ? cell.ch : cell.attr) = value;
    poke(col, row, cell);
}

void TextScreen::touch(int col, int row) {
    DirtySpan& span = dirty_[row];
    // An unchanged row has both ends at -1, so its first change sets both. Changes at columns 10
    // and then 5 give the span 5 to 10, which may include cells that did not change.
    if (span.first < 0 || col < span.first) span.first = col;
    if (col > span.last) span.last = col;
    anyDirty_ = true;
}

void TextScreen::clearDirty() {
    dirty_.fill(DirtySpan{});
    anyDirty_ = false;
    cursorChanged_ = false;
}

void TextScreen::markAllDirty() {
    dirty_.fill(DirtySpan{0, kColumns - 1});
    anyDirty_ = true;
    cursorChanged_ = true;
}

} // namespace platform
