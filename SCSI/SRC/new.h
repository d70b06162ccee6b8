#pragma once
// NEW: the updaters' small console library: beeps, cursor, timed waits, a seconds progress bar,
// boxed titles and frames, one-line input fields. Positions are 1-based (column 1-80, row 1-25).
//
// Formatted text goes plainly to standard output; the direct console output (the boxes, fields and
// spinner) honours the current text colour and background and is drawn with ANSI sequences, the
// PC character set's line and arrow characters shown as their Unicode forms (the sequences only when
// the output is a terminal: LibraryIo::controls). Beeps are the terminal's bell.
#include <cstdint>
#include <string>

#include "SCSI/SRC/library_io.h"
#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"

namespace scsi_lib {

// Keys as getkey gives them.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kExtendedKey = 256; // plus the scan code

class Console {
  public:
    Console(platform::Clock& clock, platform::Keyboard& keyboard, LibraryIo& io)
        : clock_(clock), keyboard_(keyboard), io_(io) {}

    void pii();
    void bubu();
    void csr_off();
    void csr_on();
    // Ruler and a bar of asterisks redrawn once a second for `length` seconds.
    void indicate_time(int32_t length);

    int getkey();
    void color(char fore, char back);
    void locate(int x, int y);
    // Blanks rows y1-y2, columns x1 to x2 - 1; -1 for a box off the screen or reversed.
    int t_box_cls(int y1, int x1, int y2, int x2);
    // Input fields of fig_n characters at column col, row low: Enter or Esc (13, 27), -2 when the
    // field does not fit the screen.
    int inp_char(uint8_t* fig, int fig_n, int col, int low);
    int inp_charMinus(int8_t* fig, int fig_n, int col, int low);
    int inp_char_h(uint8_t* fig, int fig_n, int col, int low);
    int inp_str(char* str, int fig_n, int col, int low);
    void dspwin(const char* moji, int y, int x, int fg, int bg);
    void dspwin_cnt(const char* moji, int y, int fg, int bg);
    void dsp_frame(int x, int y, int x_len, int y_len);
    void waitsec(int sec);
    void waitsecChar(int sec);
    void disp8char(const uint8_t* character, int fg1, int fg2, int bg);

    // The console underneath: current colours, cursor position and direct output.
    void textcolor(int colour) { fg_ = colour & 15; }
    void textbackground(int colour) { bg_ = colour & 15; }
    int textColour() const { return fg_; }
    int background() const { return bg_; }
    void gotoxy(int col, int row);
    void putch(uint8_t ch);
    void cputs(const char* text);
    int cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    enum class Field { Unsigned, Signed, Hex, Text };
    struct FieldEdit;
    int inputField(Field kind, int32_t& value, char* text, int fig_n, int col, int low);
    // The field as it starts (false when it does not fit the screen) and as it ends.
    bool showField(Field kind, int32_t value, const char* text, int fig_n, int col, int low);
    void showEntered(Field kind, int32_t value, int fig_n, int col, int low);
    void waitMs(int ms);
    [[noreturn]] void timeFailed();
    void directText(const char* text, size_t length);
    // A terminal control sequence, written only when out is a terminal.
    void control(const std::string& sequence);
    uint32_t ticksSince(uint32_t start);
    platform::Clock& clock_;
    platform::Keyboard& keyboard_;
    LibraryIo& io_;
    int fg_ = 7;
    int bg_ = 0;
};

} // namespace scsi_lib
