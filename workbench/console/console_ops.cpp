/*
 * Builds the table of screen and keyboard operations for the console as lambdas over one
 * TextScreen and one Keyboard. The lambdas hold plain pointers, so both objects must outlive the
 * table and its copies. Callers count columns and rows from 1, the TextScreen from 0, and the
 * conversion is made in here. Frame characters depend on the console kind, fixed when the table is
 * built, and on the video mode, read at each call. The pixel operations draw nothing.
 */
#include "workbench/console/console_ops.h"

#include <algorithm>
#include <cstring>

#include "platform/keyboard/keyboard.h"
#include "platform/video/text_screen.h"

namespace xcdb {

namespace {

using platform::TextScreen;

constexpr int kCells = TextScreen::kColumns * TextScreen::kRows;
// Cursor shapes hold the start line in the high byte and the end line in the low one; bit 5 of the
// start byte turns the cursor off.
constexpr uint16_t kCursorHidden = 0x2000;
constexpr uint16_t kCursorNormal = 0x0607;

// One cell at a linear position of the screen (0 = column 1, row 1); off-screen cells are dropped.
void PutLinear(TextScreen& screen, int linear, uint8_t ch, uint8_t attr) {
    if (linear < 0 || linear >= kCells) return;
    screen.writeCharAttr(linear % TextScreen::kColumns, linear / TextScreen::kColumns, ch, attr, 1);
}

// Column 1 of row 2 follows directly on the last column of row 1, so text written by linear
// position runs on into the next row.
int Linear(int col, int row) {
    return (row - 1) * TextScreen::kColumns + (col - 1);
}

// Sets 0 and 2 are used in mode 3 only; in any other mode each kind gets set 1.
int FrameSetOf(ConsoleKind kind, int mode) {
    if (mode != 3) return 1;
    switch (kind) {
    case ConsoleKind::DoubleByte:
        return 0;
    case ConsoleKind::OwnDisplay:
        return 2;
    default:
        return 1; // the text-memory console is not driven through the video BIOS
    }
}

// A plain character loses its scan code: 1C0Dh becomes 0Dh. With a low byte of 0 or E0h the scan
// code is kept instead, so 4800h and 48E0h both become 8048h. Characters stay below 100h and
// cannot be confused with these codes.
uint16_t ToConsoleKey(uint16_t bios) {
    uint8_t ch = uint8_t(bios & 0xFF);
    if (ch != 0 && ch != 0xE0) return ch;
    return uint16_t(0x8000 + (bios >> 8));
}

} // namespace

ConsoleOps MakeConsoleOpsSetA(TextScreen& screen, platform::Keyboard& keyboard, ConsoleKind kind) {
    ConsoleOps ops;
    TextScreen* s = &screen;
    platform::Keyboard* k = &keyboard;

    ops.GetMode = [s] { return int(s->mode()); };
    ops.SetMode = [s](int mode) {
        // The BIOS mode set clears the screen and resets the cursor; the driver keeps both.
        uint16_t shape = s->cursorShape();
        int col = s->cursorCol(), row = s->cursorRow();
        s->setMode(uint8_t(mode));
        s->setCursorShape(uint8_t(shape >> 8), uint8_t(shape));
        s->setCursorPos(col, row);
    };
    ops.WriteString = [s](int col, int row, const char* text, uint8_t attr) {
        int at = Linear(col, row);
        for (size_t i = 0; text[i] != '\0'; ++i)
            PutLinear(*s, at + int(i), uint8_t(text[i]), attr);
    };
    // `count` is the number of repeats, not of cells: "ab" three times fills 6 cells. The total is
    // cut to one row's width. An empty text or a negative count gives 0 cells, so the loop never
    // divides by a zero length.
    ops.WriteRepeated = [s](int col, int row, const char* text, uint8_t attr, int count) {
        int len = int(std::strlen(text));
        int total = std::min(len * std::max(count, 0), TextScreen::kColumns);
        int at = Linear(col, row);
        for (int i = 0; i < total; ++i)
            PutLinear(*s, at + i, uint8_t(text[i % len]), attr);
    };
    ops.WriteCell = [s](int col, int row, uint8_t ch, uint8_t attr, int count) {
        if (count <= 0) return;
        s->writeCharAttr(col - 1, row - 1, ch, attr, count);
    };
    ops.ReadCell = [s](int col, int row, uint8_t& ch, uint8_t& attr) {
        platform::Cell cell = s->readCharAttr(col - 1, row - 1);
        ch = cell.ch;
        attr = cell.attr;
    };
    // Cells come row by row, character then attribute, both edges included: 10 columns by 5 rows
    // take 100 bytes. ReadBlock fills the same layout, so a saved area can be put back unchanged.
    ops.WriteBlock = [s](int left, int top, int right, int bottom, const uint8_t* cells) {
        for (int row = top; row <= bottom; ++row)
            for (int col = left; col <= right; ++col, cells += 2)
                s->writeCharAttr(col - 1, row - 1, cells[0], cells[1], 1);
    };
    ops.ReadBlock = [s](int left, int top, int right, int bottom, uint8_t* cells) {
        for (int row = top; row <= bottom; ++row)
            for (int col = left; col <= right; ++col, cells += 2) {
                platform::Cell cell = s->readCharAttr(col - 1, row - 1);
                cells[0] = cell.ch;
                cells[1] = cell.attr;
            }
    };
    ops.FrameChar = [s, kind](int col, int row, int index, uint8_t attr) {
        s->writeCharAttr(col - 1, row - 1, FrameCode(FrameSetOf(kind, s->mode()), index), attr, 1);
    };
    // Only the border is drawn; the cells inside keep their contents.
    ops.DrawBox = [s, kind](int left, int top, int right, int bottom, uint8_t attr) {
        int set = FrameSetOf(kind, s->mode());
        auto put = [&](int col, int row, int index) {
            s->writeCharAttr(col - 1, row - 1, FrameCode(set, index), attr, 1);
        };
        // A box of one row or one column becomes a plain line, since its corners would overwrite
        // each other. A single cell is caught here and gets the top character.
        if (top == bottom) {
            for (int col = left; col <= right; ++col)
                put(col, top, frame::Top);
            return;
        }
        if (left == right) {
            for (int row = top; row <= bottom; ++row)
                put(left, row, frame::Left);
            return;
        }
        put(left, top, frame::TopLeft);
        put(right, top, frame::TopRight);
        put(left, bottom, frame::BottomLeft);
        put(right, bottom, frame::BottomRight);
        for (int col = left + 1; col < right; ++col) {
            put(col, top, frame::Top);
            put(col, bottom, frame::Bottom);
        }
        for (int row = top + 1; row < bottom; ++row) {
            put(left, row, frame::Left);
            put(right, row, frame::Right);
        }
    };
    ops.ClearBlock = [s](int left, int top, int right, int bottom, int background) {
        // The background goes into the high four bits over foreground 7: background 1 gives 17h.
        uint8_t attr = uint8_t(((background & 0x0F) << 4) | 0x07);
        for (int row = top; row <= bottom; ++row)
            for (int col = left; col <= right; ++col)
                s->writeCharAttr(col - 1, row - 1, ' ', attr, 1);
    };
    // One run of blanks over all cells from the top left; the cursor is not moved.
    ops.ClearScreen = [s] { s->writeCharAttr(0, 0, ' ', 0x07, kCells); };

    // No pixels on a text terminal.
    ops.WriteDot = [](int, int, int) {};
    ops.ReadDot = [](int, int) { return 0; };
    ops.WriteDots = [](int, int, int, int, const uint8_t*) {};
    ops.ReadDots = [](int x1, int y1, int x2, int y2, uint8_t* colours) {
        // Reversed corners leave the buffer untouched; without this test a negative width or
        // height would turn into a huge size. Otherwise each dot takes one byte, so 8 by 4 dots
        // clear 32 bytes.
        if (x2 < x1 || y2 < y1) return;
        std::memset(colours, 0, size_t(x2 - x1 + 1) * size_t(y2 - y1 + 1));
    };
    ops.DrawLine = [](int, int, int, int, int) {};
    ops.DrawRectangle = [](int, int, int, int, int) {};
    ops.FillRectangle = [](int, int, int, int, int) {};

    ops.ConsoleCursorOff = [s] { s->setCursorShape(kCursorHidden >> 8, kCursorHidden & 0xFF); };
    // Also makes the cursor visible again after ConsoleCursorOff, whereas SetCursorPos moves it
    // and leaves the shape alone.
    ops.CursorAt = [s](int col, int row) {
        s->setCursorPos(col - 1, row - 1);
        s->setCursorShape(kCursorNormal >> 8, kCursorNormal & 0xFF);
    };
    ops.SetCursorShape = [s](uint16_t shape) { s->setCursorShape(uint8_t(shape >> 8), uint8_t(shape)); };
    ops.SetCursorPos = [s](int col, int row) { s->setCursorPos(col - 1, row - 1); };
    // Position and shape come back in the form SetCursorPos and SetCursorShape take, so a caller
    // can save and restore the cursor.
    ops.GetCursor = [s](int& col, int& row, uint16_t& shape) {
        col = s->cursorCol() + 1;
        row = s->cursorRow() + 1;
        shape = s->cursorShape();
    };

    ops.ConsoleReadKey = [k] { return ToConsoleKey(k->readKey()); };
    // Reads only when a key is waiting, and so takes it out of the queue. 0 can only mean no key,
    // because ToConsoleKey never returns it.
    ops.KeyIfReady = [k] { return k->keyWaiting() ? ToConsoleKey(k->readKey()) : uint16_t(0); };
    ops.ShiftState = [k] { return uint8_t(k->shiftState() & 0x0F); };
    ops.ConsoleFlushKeys = [k] { k->flush(); };
    return ops;
}

} // namespace xcdb
