/*
 * Edits the values of a command in place on rows 4 to 8 of the open window: hex bytes, direction,
 * data size, count and error stop. Each dialog loops over drawing its field, placing the cursor,
 * reading a key and acting on it, so a change shows on the next pass. Enter accepts and Esc
 * cancels; ExecuteWithDialogs runs the dialogs in row order and stops at the first one not
 * accepted. Bytes, size and count are stored only on Enter, while direction and error stop change
 * with the letter typed.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keyboard/keyboard.h"
#include "workbench/dialogs/dialogs.h"
#include "workbench/dialogs/execute_window.h"
#include "workbench/popup.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

namespace k = platform::key;

constexpr int kValueColumn = 13;
constexpr uint16_t kCtrlS = 0x1F13, kCtrlD = 0x2004;
constexpr uint32_t kLargestDataSize = 0x20000;
constexpr unsigned kLargestCount = 32768;

bool isLeft(uint16_t key) {
    return key == k::Left || key == kCtrlS;
}
bool isRight(uint16_t key) {
    return key == k::Right || key == kCtrlD;
}
// Returns the digit in upper case, or 0 for any other key; the digit 0 itself is 30h, so the two
// cannot be confused.
char hexDigitOf(uint16_t key) {
    const char ch = char(key & 0xFF);
    return std::isxdigit(static_cast<unsigned char>(ch)) ? char(std::toupper(static_cast<unsigned char>(ch)))
                                                         : 0;
}
char decimalDigitOf(uint16_t key) {
    const char ch = char(key & 0xFF);
    return ch >= '0' && ch <= '9' ? ch : 0;
}

void placeCursor(Xcdb& x, int column, int row) {
    x.console.text.gotoXY(column, row);
    SetCursorVisible(x.console, true);
}

// Blanks from the value column to the window's right edge, without moving past it (the last row
// would scroll).
void clearValue(Xcdb& x, int row) {
    // Prints nothing, but sets the colours and the position from which the line is cleared.
    PrintAt(x.console, kValueColumn, row, 15, 0, 0, "%s", "");
    x.console.text.clearToEndOfLine();
}

// The dialogs' help windows hide the cursor while they are shown.
void showHelp(Xcdb& x, int bottom, const char* title, std::initializer_list<HelpPiece> pieces) {
    SetCursorVisible(x.console, false);
    ShowHelpWindow(x, 1, 20, 80, bottom, title, pieces);
    SetCursorVisible(x.console, true);
}

void cdbHelp(Xcdb& x) {
    showHelp(x, 23, " CDB ",
             {{14, "   Esc:"}, {15, "Cancel \n"}, {12, "                         Hit any key to return"}});
}

void directionHelp(Xcdb& x) {
    showHelp(x, 23, " Direction ",
             {{14, "   I"},
              {15, ":Data in    "},
              {14, "O"},
              {15, ":Data out   "},
              {14, "Esc"},
              {15, ":Cancel     \r\n"},
              {12, "                             Hit any key to return"}});
}

void dataSizeHelp(Xcdb& x) {
    showHelp(x, 24, " Data Size ",
             {{15, "   Data Size is Hex value from 0h to 20000h.\r\n"},
              {14, "   Esc"},
              {15, ":Cancel\r\n"},
              {12, "                             Hit any key to return"}});
}

void countHelp(Xcdb& x) {
    showHelp(x, 24, " Count ",
             {{15, "   Count is decimal number from 1 to 32767.\r\n"},
              {14, "   Esc"},
              {15, ":Cancel\r\n"},
              {12, "                           Hit any key to return"}});
}

void errorStopHelp(Xcdb& x) {
    showHelp(x, 23, " Error Stop ",
             {{14, "   N"},
              {15, ":ON"},
              {14, "   F"},
              {15, ":OFF"},
              {14, "   Esc"},
              {15, ":Cancel\r\n"},
              {12, "                       Hit any key to return"}});
}

// The five-digit field of the data size (hexadecimal, " h" after it) and the count (decimal).
// Returns false on Esc; text holds the digits on Enter.
bool editDigits(Xcdb& x, int row, std::string& text, bool hex, void (*help)(Xcdb&)) {
    // Five digits occupy columns 13 to 17, so last is 17 and the hexadecimal suffix starts at 18.
    const int last = kValueColumn + int(text.size()) - 1;
    int column = kValueColumn;
    for (;;) {
        PrintAt(x.console, kValueColumn, row, 0, 15, 0, "%s", text.c_str());
        if (hex) PrintAt(x.console, kValueColumn + int(text.size()), row, 7, 0, 0, " h");
        placeCursor(x, column, row);
        const uint16_t key = ReadKeyCode(x.console);
        if (key == k::Esc) return false;
        if (key == k::Enter) return true;
        // Backspace only moves left here; no digit is erased.
        if (isLeft(key) || key == k::Backspace) {
            if (column > kValueColumn) --column;
        } else if (isRight(key)) {
            if (column < last) ++column;
        } else if (key == k::F1) {
            help(x);
        } else if (const char digit = hex ? hexDigitOf(key) : decimalDigitOf(key); digit != 0) {
            // Digits overwrite, so the text keeps its length and stays a complete number; at the
            // last column the cursor stays.
            text[size_t(column - kValueColumn)] = digit;
            if (column < last) ++column;
        }
    }
}

} // namespace

DialogResult EditHexBytes(Xcdb& x, uint8_t* bytes, int count) {
    // With no bytes there is no column to stand on, so the dialog accepts without reading a key.
    if (count <= 0) return DialogResult::Accepted;
    std::string text;
    for (int i = 0; i < count; ++i) {
        char digits[4];
        // Every byte but the last has a blank after it: six bytes make 17 characters in columns 13
        // to 29, and the last one is a digit.
        std::snprintf(digits, sizeof digits, i + 1 < count ? "%02X " : "%02X", bytes[i]);
        text += digits;
    }
    const int last = kValueColumn + int(text.size()) - 1;
    int column = kValueColumn;
    const auto blankAt = [&](int col) { return text[size_t(col - kValueColumn)] == ' '; };
    for (;;) {
        PrintAt(x.console, kValueColumn, 4, 0, 15, 0, "%s", text.c_str());
        placeCursor(x, column, 4);
        const uint16_t key = ReadKeyCode(x.console);
        if (key == k::Esc) return DialogResult::Cancelled;
        if (key == k::Enter) {
            // Byte i starts at character 3 * i, so byte 2 comes from characters 6 and 7. The
            // caller's bytes change only here; Esc leaves them alone.
            for (int i = 0; i < count; ++i)
                bytes[i] = uint8_t(std::strtoul(text.substr(size_t(3 * i), 2).c_str(), nullptr, 16));
            return DialogResult::Accepted;
        }
        const char digit = hexDigitOf(key);
        // The cursor never rests on a blank, so a digit cannot overwrite a separator.
        if (digit != 0) text[size_t(column - kValueColumn)] = digit;
        if (isLeft(key)) {
            if (column > kValueColumn) {
                --column;
                // From column 16, the second byte's first digit, one step left meets the blank at
                // 15 and goes on to 14.
                if (blankAt(column)) --column;
            }
        } else if (isRight(key) || digit != 0) {
            if (column < last) {
                ++column;
                // The reverse step: from 14 over the blank at 15 to 16.
                if (blankAt(column)) ++column;
            }
        } else if (key == k::F1) {
            cdbHelp(x);
        }
    }
}

DialogResult EditDirection(Xcdb& x) {
    CommandEntry& e = x.currentEntry();
    clearValue(x, 5);
    for (;;) {
        // Any value other than kDataIn shows as Out.
        const bool out = e.direction != kDataIn;
        PrintAt(x.console, kValueColumn, 5, 0, 15, 0, out ? "O" : "I");
        PrintAt(x.console, kValueColumn + 1, 5, 7, 0, 0, out ? "ut" : "n ");
        placeCursor(x, kValueColumn, 5);
        switch (ReadKeyCode(x.console)) {
        case 0x1749:
        case 0x1769:
            e.direction = kDataIn;
            break;
        case 0x184F:
        case 0x186F:
            e.direction = kDataOut;
            break;
        case k::Enter:
            return DialogResult::Accepted;
        case k::Esc:
            return DialogResult::Cancelled;
        case k::F1:
            directionHelp(x);
            break;
        default:
            break;
        }
    }
}

DialogResult EditDataSize(Xcdb& x) {
    CommandEntry& e = x.currentEntry();
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05lX", static_cast<unsigned long>(e.dataSize));
    std::string text(digits);
    if (!editDigits(x, 6, text, true, dataSizeHelp)) return DialogResult::Cancelled;
    const uint32_t value = uint32_t(std::strtoul(text.c_str(), nullptr, 16));
    // Five digits can go up to FFFFF; 2FFFF, for example, is stored as 20000.
    e.dataSize = value > kLargestDataSize ? kLargestDataSize : value;
    return DialogResult::Accepted;
}

DialogResult EditCount(Xcdb& x) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", unsigned(x.remainingCount));
    std::string text(digits);
    if (!editDigits(x, 7, text, false, countHelp)) return DialogResult::Cancelled;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // Anything outside 1-32768 abandons the execution; the count stays what it was.
    if (value < 1 || value > kLargestCount) return DialogResult::Cancelled;
    // The upper limit of 32768 still fits in 16 bits.
    x.remainingCount = uint16_t(value);
    return DialogResult::Accepted;
}

DialogResult EditErrorStop(Xcdb& x) {
    CommandEntry& e = x.currentEntry();
    clearValue(x, 8);
    for (;;) {
        // Draws the word first, then its second letter highlighted over it at column 14: the N of
        // ON or the first F of OFF.
        PrintAt(x.console, kValueColumn, 8, 7, 0, 0, e.errorStop ? "ON " : "OFF");
        PrintAt(x.console, kValueColumn + 1, 8, 0, 15, 0, e.errorStop ? "N" : "F");
        placeCursor(x, kValueColumn + 1, 8);
        switch (ReadKeyCode(x.console)) {
        // As with the direction, the entry is changed by the letter and not by Enter.
        case 0x314E:
        case 0x316E:
            e.errorStop = 1;
            break;
        case 0x2146:
        case 0x2166:
            e.errorStop = 0;
            break;
        case k::Enter:
            return DialogResult::Accepted;
        case k::Esc:
            return DialogResult::Cancelled;
        case k::F1:
            errorStopHelp(x);
            break;
        default:
            break;
        }
    }
}

} // namespace xcdb
