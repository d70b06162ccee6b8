/*
 * Writes conio-style text into a TextScreen, through a window whose text position is relative to
 * its top left corner. Printed text is formatted in vprintf(), goes on to putText(), and reaches
 * putChar() for control characters and for the last column of a row, where wrapping and scrolling
 * happen. Window and position count from 1 and screen cells from 0, so a cell is left + col - 2:
 * window left 10 and column 1 give cell 9. Methods that move the position end with syncCursor(),
 * which newLine() leaves to its caller.
 */
#include "platform/video/text_lib.h"

#include <cstdio>
#include <vector>

namespace platform {

TextLib::TextLib(TextScreen& screen, ColourRule rule) : screen_(screen), rule_(rule) {}

void TextLib::window(int left, int top, int right, int bottom) {
    // A rejected rectangle leaves window, position and cursor as they were.
    if (left < 1 || top < 1 || right > TextScreen::kColumns || bottom > TextScreen::kRows || left > right ||
        top > bottom)
        return;
    window_ = TextWindow{left, top, right, bottom};
    col_ = 1;
    row_ = 1;
    syncCursor();
}

void TextLib::textColor(int colour) {
    colour_ = colour;
}
void TextLib::textBackground(int colour) {
    background_ = colour;
}

uint8_t TextLib::attribute() const {
    // The second modulo keeps negative numbers in range: -1 % 8 is -1 in C++, and (-1 + 8) % 8
    // gives 7.
    const int background = ((background_ % 8) + 8) % 8;
    int foreground = 0;
    if (rule_ == ColourRule::BlinkAbove15) {
        const int colour = colour_ > 31 ? 15 : (colour_ & 0x1F);
        // Bit 4 of the colour becomes the blink bit: 20 (14h) gives 04h | 80h = 84h.
        foreground = (colour & 0x0F) | ((colour & 0x10) ? 0x80 : 0);
    } else {
        foreground = colour_ & 0x0F;
    }
    return static_cast<uint8_t>(foreground | background << 4);
}

void TextLib::gotoXY(int col, int row) {
    if (col < 1) col = 1;
    if (row < 1) row = 1;
    // The column is checked first, because its overflow adds a row that the next check must see:
    // in an 80x25 window (81, 25) becomes column 1 of row 26, then row 25 with one scroll.
    if (col > width()) {
        col = 1;
        ++row;
    }
    if (row > height()) {
        row = height();
        scrollWindowUp();
    }
    col_ = col;
    row_ = row;
    syncCursor();
}

void TextLib::putChar(char c) {
    switch (c) {
    case '\n':
        newLine();
        break;
    case '\r':
        col_ = 1;
        break;
    case '\b':
        if (col_ > 1) --col_;
        break;
    case '\a':
        if (bell_) bell_();
        break;
    default:
        screen_.poke(window_.left + col_ - 2, window_.top + row_ - 2,
                     Cell{static_cast<uint8_t>(c), attribute()});
        // The position wraps (and the window scrolls) right after the last column is written.
        if (++col_ > width()) newLine();
        break;
    }
    syncCursor();
}

void TextLib::putText(std::string_view text) {
    // Plain characters short of the row's last column go out in one run, the cursor set once: what
    // putChar does for each of them, at the cost of one (a count redrawn after every command).
    const uint8_t attr = attribute();
    size_t i = 0;
    while (i < text.size()) {
        const int row = window_.top + row_ - 2;
        int n = 0;
        for (; i < text.size() && col_ + n < width(); ++i, ++n) {
            const char c = text[i];
            if (c == '\n' || c == '\r' || c == '\b' || c == '\a') break;
            screen_.poke(window_.left + col_ + n - 2, row, Cell{static_cast<uint8_t>(c), attr});
        }
        if (n > 0) {
            col_ += n;
            syncCursor();
            // The next pass stops at once on the character that ended this run, gets n = 0 and
            // hands it to putChar().
            continue;
        }
        putChar(text[i++]);
    }
}

int TextLib::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}

int TextLib::vprintf(const char* format, va_list args) {
    char small[512];
    va_list copy;
    // vsnprintf() uses up its va_list, so the first try takes a copy and args stays fresh for a
    // second one.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return n;
    // n leaves out the closing zero: 511 characters still fit in small, 512 need the larger
    // buffer.
    if (size_t(n) < sizeof small) {
        putText(std::string_view(small, size_t(n)));
    } else {
        std::vector<char> big(size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, args);
        putText(std::string_view(big.data(), size_t(n)));
    }
    return n;
}

void TextLib::clearWindow() {
    // With n = 0 scrollUp() clears the whole rectangle.
    screen_.scrollUp(window_.left - 1, window_.top - 1, window_.right - 1, window_.bottom - 1, 0,
                     attribute());
    col_ = 1;
    row_ = 1;
    syncCursor();
}

void TextLib::clearToEndOfLine() {
    const int row = window_.top + row_ - 2;
    for (int col = window_.left + col_ - 2; col <= window_.right - 1; ++col)
        screen_.poke(col, row, Cell{' ', attribute()});
}

void TextLib::scrollWindowUp() {
    screen_.scrollUp(window_.left - 1, window_.top - 1, window_.right - 1, window_.bottom - 1, 1,
                     attribute());
}

void TextLib::scrollWindowDown() {
    screen_.scrollDown(window_.left - 1, window_.top - 1, window_.right - 1, window_.bottom - 1, 1,
                       attribute());
}

void TextLib::newLine() {
    col_ = 1;
    if (row_ < height())
        ++row_;
    else
        scrollWindowUp();
}

void TextLib::syncCursor() {
    screen_.setCursorPos(window_.left + col_ - 2, window_.top + row_ - 2);
}

} // namespace platform
