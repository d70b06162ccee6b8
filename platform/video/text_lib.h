#pragma once
// The conio-style text layer the screens rely on: a current text window (1-based, whole-screen
// coordinates), text colour and background, a text position relative to the window, output with
// wrap at the window's right edge and scrolling below its last row. All output lands in TextScreen
// by direct cell writes.
//
//   "\n"  first column of the next row (scrolls below the last row)
//   "\r"  first column of the current row
//   "\b"  one column left, not before the first
//   "\a"  the bell (through the bell handler); nothing is written
//   gotoXY clamps: below 1 -> 1; a column past the right edge -> first column of the next row; a row
//   past the last row -> the last row, and the window scrolls up one row.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/video/text_screen.h"

namespace platform {

struct TextWindow {
    int left = 1, top = 1, right = 80, bottom = 25; // whole screen, 1-based, inclusive
};

// How colour numbers become an attribute; the programs differ here.
enum class ColourRule : uint8_t {
    // atpZ47: text colours 16-31 blink, a text colour above 31 shows as 15; background & 7.
    BlinkAbove15,
    // XCDB: text colour 0-15 as given (& 15), background taken modulo 8.
    Plain16,
};

class TextLib {
  public:
    explicit TextLib(TextScreen& screen, ColourRule rule = ColourRule::BlinkAbove15);

    void setColourRule(ColourRule rule) { rule_ = rule; }
    // window(): invalid rectangles are ignored, as the text library did. Resets the position to 1,1.
    void window(int left, int top, int right, int bottom);
    TextWindow currentWindow() const { return window_; }
    void textColor(int colour);
    void textBackground(int colour);
    int textColour() const { return colour_; }
    int background() const { return background_; }
    uint8_t attribute() const; // the attribute the current colours give

    void gotoXY(int col, int row); // relative to the window, 1-based, clamped as above
    int whereX() const { return col_; }
    int whereY() const { return row_; }

    void putChar(char c);
    void putText(std::string_view text);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list args);

    void clearWindow(); // blanks in the current background, position 1,1
    void clearToEndOfLine();
    void scrollWindowUp();   // one row, blank row at the bottom
    void scrollWindowDown(); // one row, blank row at the top

    TextScreen& screen() { return screen_; }
    // Where "\a" goes (the platform wires it to the terminal's bell).
    void setBellHandler(std::function<void()> bell) { bell_ = std::move(bell); }

  private:
    void newLine();
    void syncCursor();
    int width() const { return window_.right - window_.left + 1; }
    int height() const { return window_.bottom - window_.top + 1; }
    std::function<void()> bell_;
    TextScreen& screen_;
    ColourRule rule_;
    TextWindow window_{};
    int colour_ = 7;
    int background_ = 0;
    int col_ = 1;
    int row_ = 1;
};

} // namespace platform
