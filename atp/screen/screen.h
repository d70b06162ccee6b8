#pragma once
// The one 80x25 screen of atpZ47: the main frame, the scrolling message window, the status line,
// pop-up windows that restore what they covered, cursor, bell and keys.
// Two coordinate conventions, never mixed: 0-based cells for PutTextAt, PutCell, FillArea and
// SetCursor; 1-based positions for OpenWin, DrawFrame, PokeCell and positions inside a text window
// (PutMessage, formatted output inside a pop-up).
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace atp {

inline constexpr int kStatusRow = 24;    // 0-based row of the status line
inline constexpr int kStatusWidth = 79;  // the last cell of the row is never written
inline constexpr int kEjectKey = 0x0A00; // Insert / keypad 0
inline constexpr int kMaxWindows = 10;

// Key codes as ReadKey gives them.
namespace keycode {
inline constexpr int Enter = 13, Esc = 27, Space = 32, Backspace = 8;
inline constexpr int AltE = 0x1200, AltI = 0x1700, AltS = 0x1F00, AltH = 0x2300;
} // namespace keycode

struct WindowRecord {
    uint8_t left = 0, top = 0, right = 0, bottom = 0; // 1-based, frame included
    platform::TextWindow savedWindow{};
    int savedColour = 7;
    int savedBackground = 0;
    int savedCol = 1, savedRow = 1;
    std::vector<platform::Cell> savedCells; // row by row
};

class Screen {
  public:
    Screen(platform::TextScreen& video, platform::TextLib& text, platform::Keyboard& keyboard,
           std::function<void()> bell);

    void InitScreen();
    void DrawMainScreen(std::string_view banner);

    void PutTextAt(int col, int row, std::string_view text, int colour);
    // Printf form of PutTextAt.
    void PutTextAtF(int col, int row, int colour, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void PutMessage(int col, int row, std::string_view text, int colour);
    void PutMessageF(int col, int row, int colour, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void ShowStatusLine(std::string_view text, int colour);
    // Called with every message window text (its column and the text), for the drive's record.
    void setMessageTap(std::function<void(int col, std::string_view text)> tap) { messageTap_ = std::move(tap); }

    // 0 on success, -1 for invalid corners (nothing drawn).
    int OpenWin(int left, int top, int right, int bottom, int textColour, int textBackground, int frameColour,
                int frameBackground, std::string_view title, int titleColour, int titleBackground);
    void CloseWin();
    int OpenWindows() const { return int(windows_.size()); }
    void DrawFrame(int left, int top, int right, int bottom, int frameColour, int frameBackground,
                   std::string_view title, int titleColour, int titleBackground);

    void PokeCell(int col, int row, uint8_t ch, int foreground, int background);
    void PutCell(int col, int row, uint8_t ch, uint8_t attr);
    void FillArea(int firstCol, int firstRow, int lastCol, int lastRow, uint8_t ch, uint8_t attr);
    void SetCursor(int col, int row);
    void CursorOn();
    void CursorOff();
    void SaveScreenArea(std::vector<platform::Cell>& cells, int left, int top, int right, int bottom);
    void RestoreScreenArea(const std::vector<platform::Cell>& cells, int left, int top, int right,
                           int bottom);

    // Formatted output at the text position of the current text window.
    void GotoXY(int col, int row) { text_.gotoXY(col, row); }
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Waits for a key (idling) and gives its code: EJECT for Insert / keypad 0, the character code,
    // or the scan code times 256 for keys without one.
    int ReadKey();
    int KeyWaiting();
    void Beep();

    platform::TextLib& text() { return text_; }
    platform::TextScreen& video() { return video_; }
    platform::Keyboard& keyboard() { return keyboard_; }
    uint16_t videoSegment() const { return segment_; }

  private:
    platform::TextScreen& video_;
    platform::TextLib& text_;
    platform::Keyboard& keyboard_;
    std::function<void()> bell_;
    std::function<void(int, std::string_view)> messageTap_;
    std::vector<WindowRecord> windows_;
    uint16_t segment_ = 0xB800;
};

// vsnprintf into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

} // namespace atp
