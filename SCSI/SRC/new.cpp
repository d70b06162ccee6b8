#include "SCSI/SRC/new.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/terminal/terminal.h"

namespace scsi_lib {

namespace {

constexpr uint32_t kTicksPerDay = 1573040; // the BIOS count restarts at midnight
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kBarWidth = 40;
constexpr int kYellow = 14;
// Four spinner shapes at 2000 passes each; waitsecChar divides by that 2000, so the two numbers
// have to change together.
constexpr int kPassesPerTurn = 8000;

// Line characters of the PC character set.
constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                  kHorizontal = 0xCD, kVertical = 0xBA;
constexpr uint8_t kSpinner[4] = {0x10, 0x1F, 0x11, 0x1E}; // right, down, left, up arrow heads

// Text colour numbers 0-7 in ANSI order.
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Covers code points up to FFFFh in at most three bytes: U+2554, a double-line corner, becomes E2h
// 95h 94h.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Only the first two characters of a number, and only while they are digits.
std::string leadingDigits(int value) {
    const std::string text = std::to_string(value);
    std::string digits;
    for (size_t i = 0; i < text.size() && i < 2 && text[i] >= '0' && text[i] <= '9'; ++i)
        digits += text[i];
    return digits;
}

// A negative count gives an empty string instead of a huge size after conversion.
std::string repeated(uint8_t ch, int count) {
    return std::string(count > 0 ? size_t(count) : 0, char(ch));
}

} // namespace

void Console::pii() {
    io_.ring();
    waitMs(100);
}

void Console::bubu() {
    io_.ring();
    waitMs(120);
}

void Console::control(const std::string& sequence) {
    if (io_.controls) std::fputs(sequence.c_str(), io_.out);
}

void Console::csr_off() {
    control("\x1b[?25l");
}
void Console::csr_on() {
    control("\x1b[?25h");
}

void Console::waitMs(int ms) {
    const int64_t start = clock_.nowUs();
    platform::PollWait wait(clock_);
    while (clock_.nowUs() - start < int64_t(ms) * 1000)
        wait.idleUntil(start + int64_t(ms) * 1000);
}

// Has to run right after the failed clock call, while errno still belongs to it. It does not
// return, so callers go on with a valid time.
void Console::timeFailed() {
    std::fprintf(io_.err, "Get Time Fail: %s\n", std::strerror(errno));
    io_.exit(1);
}

void Console::indicate_time(int32_t length) {
    std::fprintf(io_.out, "0%%       25%%       50%%       75%%     Complete\n");
    std::fputs("---------+---------+---------+---------+\n", io_.out);
    const int64_t st_time = clock_.calendarTime();
    if (st_time < 0) timeFailed();
    int64_t cnt = st_time;
    while (cnt < st_time + length) {
        const int64_t n = ((cnt - st_time) * kBarWidth) / length + 1;
        std::fputs((std::string(size_t(n), '*') + "\r").c_str(), io_.out);
        std::fflush(io_.out);
        platform::PollWait wait(clock_);
        const auto still = [cnt](const platform::Clock::Reading& r) { return r.calendarTime == cnt; };
        for (;;) {
            const int64_t now = clock_.calendarTime();
            if (now < 0) timeFailed();
            if (now != cnt) break;
            wait.idleWhile(still);
        }
        ++cnt;
    }
    std::fputs("\n", io_.out);
    std::fflush(io_.out);
}

int Console::getkey() {
    // Text still in the buffer has to be visible before the read blocks.
    std::fflush(io_.out);
    const uint16_t key = keyboard_.readKey();
    const uint8_t character = uint8_t(key);
    // A zero low byte marks a key without a character; its scan code is in the high byte, so 4800h
    // gives 256 + 72 = 328.
    return character != 0 ? character : kExtendedKey + (key >> 8);
}

// Takes digit characters, not numbers: '3' and '4' select foreground 33 and background 44. It
// leaves fg_ and bg_ alone, and the reset at the end of directText cancels it.
void Console::color(char fore, char back) {
    control(std::string("\x1b[3") + fore + ";4" + back + "m");
}

// Here x is the row and y the column, the reverse of gotoxy: locate(5, 10) and gotoxy(10, 5) reach
// the same place. Numbers are cut to two digits.
void Console::locate(int x, int y) {
    control("\x1b[" + leadingDigits(x) + ";" + leadingDigits(y) + "H");
}

void Console::gotoxy(int col, int row) {
    control("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
}

// Direct console output: the current colours, the PC characters as Unicode; the colours are reset
// behind it so that plain standard output stays plain.
void Console::directText(const char* text, size_t length) {
    std::string out;
    if (io_.controls) {
        out = "\x1b[";
        // Colours 8 to 15 use the bright range: yellow, 14, becomes 90 + kAnsiOrder[6] = 93, and
        // as a background 103.
        out += std::to_string(fg_ < 8 ? 30 + kAnsiOrder[fg_] : 90 + kAnsiOrder[fg_ - 8]);
        out += ';';
        out += std::to_string(bg_ < 8 ? 40 + kAnsiOrder[bg_] : 100 + kAnsiOrder[bg_ - 8]);
        out += 'm';
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t ch = uint8_t(text[i]);
        // Bell, backspace, line feed and carriage return keep their effect. Other codes below 20h
        // are shown as PC symbols, which the spinner's arrows depend on.
        if (ch == '\a' || ch == '\b' || ch == '\n' || ch == '\r' || (ch >= 0x20 && ch < 0x7F))
            out += char(ch);
        else
            appendUtf8(out, platform::cp437ToUnicode(ch));
    }
    if (io_.controls) out += "\x1b[0m";
    std::fputs(out.c_str(), io_.out);
}

void Console::putch(uint8_t ch) {
    directText(reinterpret_cast<const char*>(&ch), 1);
}
void Console::cputs(const char* text) {
    directText(text, std::strlen(text));
}

// Output is cut at 511 characters, yet the return value is the full formatted length. A formatting
// error prints nothing and returns a negative number.
int Console::cprintf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) directText(text, std::strlen(text));
    return n;
}

// Ends with the cursor visible in the top left corner of the box, where the caller's next text
// then starts. Equal columns pass the check and blank nothing.
int Console::t_box_cls(int y1, int x1, int y2, int x2) {
    if (!(1 <= y1 && y1 <= y2 && y2 <= kScreenRows && 1 <= x1 && x1 <= x2 && x2 <= kScreenColumns)) return -1;
    csr_off();
    // Blanks are black; the caller's background comes back for what it prints next.
    const int background = bg_;
    bg_ = 0;
    const std::string blanks = repeated(' ', x2 - x1);
    for (int row = y1; row <= y2; ++row) {
        gotoxy(x1, row);
        cputs(blanks.c_str());
    }
    bg_ = background;
    gotoxy(x1, y1);
    csr_on();
    return 0;
}

// What one input field has been given so far: the digits or characters typed since the first one
// cleared the field, and the value or text they make.
struct Console::FieldEdit {
    Console& console;
    Field kind;
    int32_t& value;
    char* text;
    int fig_n, col, low;
    int base = kind == Field::Hex ? 16 : 10;
    int typed = 0;
    bool started = false;
    bool negative = false;

    bool inRange() const {
        const int32_t low_limit = kind == Field::Signed ? -128 : 0;
        const int32_t high_limit = kind == Field::Signed ? 127 : 255;
        return kind == Field::Text || (value >= low_limit && value <= high_limit);
    }

    void backspace() {
        if (typed == 0) return;
        console.cputs("\b \b");
        --typed;
        if (kind == Field::Text)
            text[typed] = '\0';
        else if (typed == 0 && negative)
            negative = false; // the "-" itself went
        else
            value /= base;
    }

    // The character a key puts in the field and the digit it stands for (-1 for none), or false
    // for a key this kind of field does not take.
    bool accepts(int key, char& echo, int& digit) const {
        digit = -1;
        if (key >= '0' && key <= '9' && kind != Field::Text) {
            echo = char(key);
            digit = key - '0';
        } else if (kind == Field::Hex && ((key >= 'A' && key <= 'F') || (key >= 'a' && key <= 'f'))) {
            echo = char(key & ~0x20);
            digit = echo - 'A' + 10;
        } else if (kind == Field::Signed && key == '-' && typed == 0) {
            echo = '-';
        } else if (kind == Field::Text && key >= 0x20 && key < 0x7F) {
            echo = char(key);
        } else {
            return false;
        }
        return true;
    }

    void type(char echo, int digit) {
        // The first key typed replaces what the field showed.
        if (!started) {
            started = true;
            console.textcolor(kYellow);
            console.textbackground(0);
            console.t_box_cls(low, col, low, col + fig_n);
            value = 0;
            if (kind == Field::Text) text[0] = '\0';
        }
        if (typed >= fig_n) return;
        console.putch(uint8_t(echo));
        if (kind == Field::Text) {
            text[typed] = echo;
            text[typed + 1] = '\0';
        } else if (digit < 0) {
            negative = true;
        } else {
            // Far out of range is out of range: keep the number from overflowing.
            int64_t next = int64_t(value) * base + (negative ? -digit : digit);
            if (next > 1000000) next = 1000000;
            if (next < -1000000) next = -1000000;
            value = int32_t(next);
        }
        ++typed;
    }
};

bool Console::showField(Field kind, int32_t value, const char* text, int fig_n, int col, int low) {
    textcolor(0);
    textbackground(kYellow);
    if (kind == Field::Text) csr_on();
    if (t_box_cls(low, col, low, col + fig_n) != 0) return false;
    if (kind == Field::Hex)
        cprintf("%*X", fig_n, unsigned(value));
    else if (kind == Field::Text)
        cputs(text);
    else
        cprintf("%*d", fig_n, value);
    if (kind == Field::Unsigned || kind == Field::Text)
        gotoxy(col, low);
    else
        locate(low, col); // row first, as the escape sequence has it
    return true;
}

void Console::showEntered(Field kind, int32_t value, int fig_n, int col, int low) {
    textcolor(kYellow);
    textbackground(0);
    t_box_cls(low, col, low, col + fig_n);
    if (kind == Field::Hex)
        cprintf("%*X", fig_n, unsigned(value));
    else
        cprintf("%d", value);
}

int Console::inputField(Field kind, int32_t& value, char* text, int fig_n, int col, int low) {
    if (!showField(kind, value, text, fig_n, col, low)) return -2;
    const int32_t shown = value;
    std::string savedText;
    if (kind == Field::Text) savedText.assign(text, strnlen(text, 256));
    FieldEdit edit{*this, kind, value, text, fig_n, col, low};
    int key = 0;
    for (;;) {
        key = getkey();
        if (key == kKeyEnter) {
            if (edit.inRange()) break;
            pii();
            continue;
        }
        if (key == kKeyEsc) {
            if (kind == Field::Text) {
                std::memcpy(text, savedText.c_str(), savedText.size() + 1);
                csr_off();
                return kKeyEsc;
            }
            value = shown;
            break;
        }
        char echo = 0;
        int digit = -1;
        if (key == kKeyBackspace)
            edit.backspace();
        else if (edit.accepts(key, echo, digit))
            edit.type(echo, digit);
    }
    if (kind == Field::Text) {
        csr_off();
        return kKeyEnter;
    }
    showEntered(kind, value, fig_n, col, low);
    csr_off();
    return key;
}

int Console::inp_char(uint8_t* fig, int fig_n, int col, int low) {
    int32_t value = *fig;
    const int key = inputField(Field::Unsigned, value, nullptr, fig_n, col, low);
    // -2 leaves *fig alone. After Enter the value lies in 0 to 255, and after Esc it is the old
    // one, so the cast loses nothing.
    if (key >= 0) *fig = uint8_t(value);
    return key;
}

int Console::inp_charMinus(int8_t* fig, int fig_n, int col, int low) {
    int32_t value = *fig;
    const int key = inputField(Field::Signed, value, nullptr, fig_n, col, low);
    if (key >= 0) *fig = int8_t(value);
    return key;
}

int Console::inp_char_h(uint8_t* fig, int fig_n, int col, int low) {
    int32_t value = *fig;
    const int key = inputField(Field::Hex, value, nullptr, fig_n, col, low);
    if (key >= 0) *fig = uint8_t(value);
    return key;
}

// str has to hold a terminated string on entry, since it is displayed and saved for Esc.
int Console::inp_str(char* str, int fig_n, int col, int low) {
    int32_t unused = 0;
    return inputField(Field::Text, unused, str, fig_n, col, low);
}

// Takes three rows from y and length + 2 columns from x: "ABC" at column 10 has its sides in
// columns 10 and 14. The current colours apply, not the arguments.
void Console::dspwin(const char* moji, int y, int x, int /*fg*/, int /*bg*/) {
    const int length = int(std::strlen(moji));
    gotoxy(x, y);
    cputs((char(kTopLeft) + repeated(kHorizontal, length) + char(kTopRight)).c_str());
    gotoxy(x, y + 1);
    putch(kVertical);
    gotoxy(x + 1, y + 1);
    cputs(moji);
    gotoxy(x + length + 1, y + 1);
    putch(kVertical);
    gotoxy(x, y + 2);
    cputs((char(kBottomLeft) + repeated(kHorizontal, length) + char(kBottomRight)).c_str());
}

void Console::dspwin_cnt(const char* moji, int y, int fg, int bg) {
    // A 20-character title starts in column (80 - 20) / 2 - 2 = 28. Up to 74 characters the start
    // stays at column 1 or higher.
    dspwin(moji, y, (kScreenColumns - int(std::strlen(moji))) / 2 - 2, fg, bg);
}

// x_len counts the inner columns, but y_len is the distance from the top row to the bottom row: y
// 5 with y_len 3 puts the edges in rows 5 and 8 and the sides in rows 6 and 7. The background
// stays black afterwards.
void Console::dsp_frame(int x, int y, int x_len, int y_len) {
    textbackground(0);
    gotoxy(x, y);
    cputs((char(kTopLeft) + repeated(kHorizontal, x_len) + char(kTopRight)).c_str());
    for (int row = y + 1; row < y + y_len; ++row) {
        gotoxy(x, row);
        cputs((char(kVertical) + repeated(' ', x_len) + char(kVertical)).c_str());
    }
    gotoxy(x, y + y_len);
    cputs((char(kBottomLeft) + repeated(kHorizontal, x_len) + char(kBottomRight)).c_str());
}

// Ticks since start, across midnight when the count restarted meanwhile.
uint32_t Console::ticksSince(uint32_t start) {
    const uint32_t now = clock_.biosTicks();
    // With start 1573000 and now 10 the result is 50. One restart can be bridged, so a wait has to
    // be shorter than a day.
    return now >= start ? now - start : now + kTicksPerDay - start;
}

void Console::waitsec(int sec) {
    const uint32_t start = clock_.biosTicks();
    // The count runs at 18.2 ticks a second, so 182 ticks make 10 seconds. One second needs 19
    // ticks, as 18 * 10 / 182 is still 0.
    while (int64_t(ticksSince(start)) * 10 / 182 < sec)
        clock_.Idle();
}

void Console::waitsecChar(int sec) {
    csr_off();
    const uint32_t start = clock_.biosTicks();
    const int saved = fg_;
    for (uint32_t pass = 0; int64_t(ticksSince(start)) * 10 / 182 < sec; ++pass) {
        const uint32_t phase = pass % kPassesPerTurn;
        // The shape changes with the number of passes, not with time: pass 4000 draws kSpinner[2].
        // The carriage return puts the cursor back on the symbol so that the next one replaces it.
        if (phase % 2000 == 0) {
            textcolor(kYellow);
            putch(kSpinner[phase / 2000]);
            textcolor(saved);
            std::fputs("\r", io_.out);
        }
        std::fputs("\r", io_.out);
        std::fflush(io_.out);
        clock_.Idle();
    }
    csr_on();
}

// Reads exactly 8 bytes and prints them in hex, then as characters. It leaves fg2 and bg as the
// current colours.
void Console::disp8char(const uint8_t* character, int fg1, int fg2, int bg) {
    textbackground(bg);
    cputs("   ");
    textcolor(fg1);
    for (int i = 0; i < 8; ++i)
        cprintf("%02x ", character[i]);
    cputs("            ");
    textcolor(fg2);
    for (int i = 0; i < 8; ++i) {
        // A skipped code gets no blank in its place, so the characters after it move two columns
        // to the left.
        if (character[i] >= 7 && character[i] <= 13) continue; // control codes would move the cursor
        putch(character[i]);
        cputs(" ");
    }
    cputs("\n\r");
}

} // namespace scsi_lib
