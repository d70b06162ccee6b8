// Text output of the main screen: text at a cell, the message window, the status line, the frame.
#include "atp/screen/screen.h"

#include <cstdio>
#include <string>

namespace atp {

namespace {
// Double-line box characters of code page 437: single-byte codes, not UTF-8.
constexpr uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188, kHorizontal = 205,
                  kVertical = 186, kLeftT = 204, kRightT = 185, kTDown = 203, kTUp = 202;
// The message window in 1-based whole-screen positions.
constexpr int kMsgLeft = 2, kMsgTop = 17, kMsgRight = 65, kMsgBottom = 23;
} // namespace

Screen::Screen(platform::TextScreen& video, platform::TextLib& text, platform::Keyboard& keyboard,
               std::function<void()> bell)
    : video_(video), text_(text), keyboard_(keyboard), bell_(std::move(bell)) {}

void Screen::InitScreen() {
    video_.setMode(3);
    // Mode 7 is the monochrome text mode, whose video memory lies at B000h; the colour text modes
    // use B800h.
    segment_ = video_.mode() == 7 ? 0xB000 : 0xB800;
    text_.window(1, 1, 80, 25);
}

void Screen::PutTextAt(int col, int row, std::string_view text, int colour) {
    text_.textColor(colour);
    // Cells count from 0 and text library positions from 1, so cell (0, 24) becomes position (1,
    // 25). This relies on the full-screen text window, which PutMessage puts back at its end.
    text_.gotoXY(col + 1, row + 1);
    text_.putText(text);
}

void Screen::PutTextAtF(int col, int row, int colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    PutTextAt(col, row, text, colour);
}

void Screen::PutMessage(int col, int row, std::string_view text, int colour) {
    text_.window(kMsgLeft, kMsgTop, kMsgRight, kMsgBottom);
    text_.textColor(colour);
    text_.gotoXY(col, row);
    // Row 7 is the last row of the window (screen row 23), so a line feed there scrolls older
    // messages up. Texts from column 3 on get no line feed and overwrite the current line, which
    // lets a counter be refreshed in place.
    if (col < 3) text_.putText("\n");
    text_.putText(text);
    text_.window(1, 1, 80, 25);
    if (messageTap_) messageTap_(col, text);
}

void Screen::PutMessageF(int col, int row, int colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    PutMessage(col, row, text, colour);
}

void Screen::ShowStatusLine(std::string_view text, int colour) {
    std::string line(kStatusWidth, ' ');
    // The blanks behind a short text wipe the previous one: 5 characters leave 74 blanks. Longer
    // texts are cut at 79.
    line.replace(0, std::min(text.size(), line.size()), text.substr(0, line.size()));
    PutTextAt(0, kStatusRow, line, colour);
}

void Screen::DrawMainScreen(std::string_view banner) {
    text_.textColor(7);
    text_.textBackground(0);
    text_.window(1, 1, 80, 25);
    auto at = [this](int col, int row, std::string_view s) {
        text_.gotoXY(col, row);
        text_.putText(s);
    };
    const std::string line78(78, char(kHorizontal));
    const std::string vertical(1, char(kVertical));
    at(1, 1, std::string(1, char(kTopLeft)) + line78 + char(kTopRight));
    for (int row = 2; row <= 23; ++row) {
        at(1, row, vertical);
        at(80, row, vertical);
        if (row >= 16) at(66, row, vertical);
    }
    // Drawn after the loop, since the tees must replace the plain verticals it put at both ends of
    // row 15.
    at(1, 15, std::string(1, char(kLeftT)) + line78 + char(kRightT));
    at(66, 15, std::string(1, char(kTDown)));
    at(1, 24, std::string(1, char(kBottomLeft)) + line78);
    at(66, 24, std::string(1, char(kTUp)));
    // The last cell of row 24 goes straight into video memory so the library never prints there.
    PokeCell(80, 24, kBottomRight, 7, 0);
    text_.textColor(0);
    text_.textBackground(7);
    at(30, 15, " Result ");
    at(70, 15, " Judge ");
    // Centres the banner on the top line: 20 characters give (79 - 20) / 2 = 29, so it covers
    // columns 29 to 48.
    at(int(79 - banner.size()) / 2, 1, banner);
    text_.textBackground(0);
}

void Screen::PokeCell(int col, int row, uint8_t ch, int foreground, int background) {
    // The attribute holds the background in its high half: 7 on 0 gives 7, 0 on 7 gives 112.
    video_.poke(col - 1, row - 1, platform::Cell{ch, uint8_t(foreground + 16 * background)});
}

void Screen::PutCell(int col, int row, uint8_t ch, uint8_t attr) {
    SetCursor(col, row);
    video_.writeCharAttr(col, row, ch, attr, 1);
}

void Screen::FillArea(int firstCol, int firstRow, int lastCol, int lastRow, uint8_t ch, uint8_t attr) {
    // Both corners are included; nothing is drawn when a last position lies before its first.
    for (int row = firstRow; row <= lastRow; ++row)
        for (int col = firstCol; col <= lastCol; ++col)
            PutCell(col, row, ch, attr);
}

void Screen::SetCursor(int col, int row) {
    video_.setCursorPos(col, row);
}
void Screen::CursorOn() {
    video_.setCursorShape(6, 7);
}
void Screen::CursorOff() {
    video_.setCursorShape(0x32, 0x32);
}

int Screen::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = text_.vprintf(format, args);
    va_end(args);
    return n;
}

std::string FormatTextV(const char* format, va_list args) {
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
    // the original remains for the second. The buffer has one extra character for the terminating
    // zero, cut off again at the end.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result and a format error both give an empty string.
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(n));
    return out;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatTextV(format, args);
    va_end(args);
    return out;
}

} // namespace atp
