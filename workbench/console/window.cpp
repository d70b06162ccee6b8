/*
 * Opens and closes framed pop-up windows as a stack kept in the console. OpenWin checks the
 * rectangle, saves its cells and the text state in a record, draws frame and title, sets up the
 * inside and only then pushes the record. CloseWin pops the newest record and puts everything
 * back, so windows must be closed in the reverse order of opening. Saving has to come before
 * drawing, since the record is what the covered cells are restored from.
 */
#include "workbench/console/window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace xcdb {

namespace {

constexpr uint8_t kFrameAttr = 0x07;

bool Acceptable(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right >= 1 && bottom >= 1 && left <= 80 && right <= 80 && top <= 25 &&
           bottom <= 25 && right > left && bottom > top;
}

void DrawFrame(Console& c, int left, int top, int right, int bottom) {
    ConsoleOps& ops = c.ops;
    ops.FrameChar(left, top, frame::TopLeft, kFrameAttr);
    for (int col = left + 1; col < right; ++col)
        ops.FrameChar(col, top, frame::Top, kFrameAttr);
    ops.FrameChar(right, top, frame::TopRight, kFrameAttr);
    for (int row = top + 1; row < bottom; ++row) {
        ops.FrameChar(left, row, frame::Left, kFrameAttr);
        ops.FrameChar(right, row, frame::Right, kFrameAttr);
    }
    ops.FrameChar(left, bottom, frame::BottomLeft, kFrameAttr);
    for (int col = left + 1; col < right; ++col)
        ops.FrameChar(col, bottom, frame::Bottom, kFrameAttr);
    ops.FrameChar(right, bottom, frame::BottomRight, kFrameAttr);
}

void DrawTitle(Console& c, int left, int top, int right, const char* title, int colour, int background) {
    int length = int(std::strlen(title));
    if (length == 0) return;
    // For columns 2 to 60 and 11 characters this is (62 - 11) / 2 = 25, so the title fills columns
    // 25 to 35.
    int column = (left + right - length) / 2;
    if (column < 1) column = 1;
    // A title longer than the row would wrap onto cells the window never saved: it stops at column 80.
    if (column + length - 1 > 80) length = 80 - column + 1;
    // gotoXY counts from the current text window, so the whole screen is selected to make column
    // and top screen coordinates.
    c.text.window(1, 1, 80, 25);
    c.text.textColor(colour);
    c.text.textBackground(background);
    c.text.gotoXY(column, top);
    c.text.putText(std::string_view(title, size_t(length)));
}

} // namespace

int OpenWin(Console& c, int left, int top, int right, int bottom, int textColour, int textBackground,
            int frameColour, int frameBackground, const char* title, int titleColour, int titleBackground) {
    if (!Acceptable(left, top, right, bottom)) return -1;

    std::unique_ptr<WindowRecord> record;
    // Both edges count: columns 2 to 60 by rows 2 to 6 is 59 * 5 = 295 cells.
    size_t cells = size_t(right - left + 1) * size_t(bottom - top + 1);
    try {
        record = std::make_unique<WindowRecord>();
        record->savedChars.resize(cells);
        record->savedAttrs.resize(cells);
        // With room reserved here, the push_back at the end needs no allocation and cannot fail
        // after the screen has changed.
        c.windows.reserve(c.windows.size() + 1);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("OpenWin() : ");
        c.exitProgram(1);
        return -1;
    }

    // Acceptable has limited these to 80 and 25, so the casts to a byte lose nothing.
    record->left = uint8_t(left);
    record->top = uint8_t(top);
    record->right = uint8_t(right);
    record->bottom = uint8_t(bottom);
    // Taken before the frame, title and inside change the window, colours and position.
    record->savedTextWindow = c.text.currentWindow();
    record->savedTextColour = int16_t(c.text.textColour());
    record->savedBackground = c.text.background();
    record->savedPosition.row = int16_t(c.text.whereY());
    record->savedPosition.column = int16_t(c.text.whereX());

    size_t i = 0;
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col, ++i)
            c.ops.ReadCell(col, row, record->savedChars[i], record->savedAttrs[i]);

    c.text.textColor(frameColour);
    c.text.textBackground(frameBackground);
    DrawFrame(c, left, top, right, bottom);
    DrawTitle(c, left, top, right, title ? title : "", titleColour, titleBackground);

    // A window two cells wide or high has no inside; clearing would then hit the old text window.
    if (right - left >= 2 && bottom - top >= 2) {
        c.text.window(left + 1, top + 1, right - 1, bottom - 1);
        c.text.textColor(textColour);
        c.text.textBackground(textBackground);
        c.text.clearWindow();
        c.text.gotoXY(1, 1);
    } else {
        c.text.textColor(textColour);
        c.text.textBackground(textBackground);
    }

    c.windows.push_back(std::move(record));
    return 0;
}

int CloseWin(Console& c) {
    if (c.windows.empty()) return 0;
    // Taking ownership keeps the record alive after pop_back until the restoring is done.
    std::unique_ptr<WindowRecord> record = std::move(c.windows.back());
    c.windows.pop_back();

    size_t i = 0;
    // The same row-by-row order as in OpenWin keeps i in step with the saved cells.
    for (int row = record->top; row <= record->bottom; ++row)
        for (int col = record->left; col <= record->right; ++col, ++i)
            c.ops.WriteCell(col, row, record->savedChars[i], record->savedAttrs[i], 1);

    const platform::TextWindow& w = record->savedTextWindow;
    // The window comes before the position, which is relative to it.
    c.text.window(w.left, w.top, w.right, w.bottom);
    c.text.textColor(record->savedTextColour);
    c.text.textBackground(int(record->savedBackground));
    c.text.gotoXY(record->savedPosition.column, record->savedPosition.row);
    return 0;
}

} // namespace xcdb
