/*
 * Draws a fixed text screen once, then loops: it echoes a waiting key, redraws the time and tick
 * count, and lets the clock idle, until Esc. Frames are poked straight into text memory with
 * 0-based cells, while text goes through the text library with 1-based positions relative to its
 * current window. That window, the cursor and the colours are shared by all the drawing steps, so
 * each sets what it needs, and the key echo puts the full-screen window back when it is done.
 */
#include "demo/screen_demo.h"

#include <cstring>

namespace demo {

namespace {

// Code page 437 double-line frame characters.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';

// The key window: inner rows 5-20 (16 rows) of columns 56-78.
constexpr int kKeyLeft = 56, kKeyTop = 5, kKeyRight = 78, kKeyBottom = 20;

// Expects a BIOS key code, scan code in the high byte and character in the low one. Unknown keys
// give an empty string, never null, so the result can be printed directly.
const char* keyName(uint16_t code) {
    switch (code) {
    case 0x011B:
        return "Esc";
    case 0x1C0D:
        return "Enter";
    case 0x0E08:
        return "Backspace";
    case 0x0F09:
        return "Tab";
    case 0x3920:
        return "Space";
    case 0x4800:
        return "Up";
    case 0x5000:
        return "Down";
    case 0x4B00:
        return "Left";
    case 0x4D00:
        return "Right";
    case 0x4700:
        return "Home";
    case 0x4F00:
        return "End";
    case 0x4900:
        return "PgUp";
    case 0x5100:
        return "PgDn";
    case 0x5200:
        return "Insert";
    // Same key as Insert, but with the character '0' (0x30) in the low byte.
    case 0x5230:
        return "Keypad 0";
    case 0x5300:
        return "Delete";
    case 0x8400:
        return "Ctrl-PgUp";
    case 0x7600:
        return "Ctrl-PgDn";
    case 0x2E03:
        return "Ctrl-C";
    case 0x0000:
        return "Ctrl-Break";
    default:
        break;
    }
    const uint8_t scan = code >> 8;
    // F1 to F10 have consecutive scan codes: 0x4300 gives 0x43 - 0x3B = 8, "F9". F11 and F12 lie
    // outside this run and are tested separately.
    if (scan >= 0x3B && scan <= 0x44 && (code & 0xFF) == 0) {
        static const char* const names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
        return names[scan - 0x3B];
    }
    if (code == 0x8500) return "F11";
    if (code == 0x8600) return "F12";
    return "";
}

} // namespace

void ScreenDemo::run() {
    drawScreen();
    for (;;) {
        // The key is read only when one is waiting, so the clock display keeps running between
        // keys.
        if (s_.keyboard().keyWaiting()) {
            const uint16_t code = s_.keyboard().readKey();
            echoKey(code);
            // Tested after the echo, so Esc still appears in the key window.
            if (code == 0x011B) break;
        }
        showClock();
        s_.clock().Idle();
    }
    platform::TextLib& t = s_.text();
    t.window(1, 1, 80, 25);
    t.textColor(15);
    t.textBackground(0);
    t.gotoXY(3, 24);
    t.putText(" Esc pressed: the demo has ended. ");
}

void ScreenDemo::drawScreen() {
    platform::TextScreen& screen = s_.screen();
    platform::TextLib& t = s_.text();
    screen.setMode(3);
    // Bit 5 in the start line is the BIOS way of hiding the cursor.
    screen.setCursorShape(0x20, 0x20);
    t.window(1, 1, 80, 25);
    t.textColor(7);
    t.textBackground(0);
    t.clearWindow();
    drawFrame(1, 1, 80, 24, " KRZ47R screen demo ");
    drawColourTable();
    // One cell outside the key window on each side, so scrolling inside it leaves the frame alone.
    drawFrame(kKeyLeft - 1, kKeyTop - 1, kKeyRight + 1, kKeyBottom + 1, " Keys ");
    t.textColor(15);
    t.textBackground(0);
    t.gotoXY(3, 23);
    t.putText("Blinking: ");
    // Adding 16 to a colour asks for blinking.
    t.textColor(16 + 14);
    t.putText("ATTENTION");
    // The last cell of a frame goes straight into video memory, so nothing ever scrolls.
    screen.poke(79, 23, platform::Cell{uint8_t(kBottomRight), 0x07});
    t.textColor(0);
    t.textBackground(7);
    t.gotoXY(1, 25);
    // 79 cells: printing into the last cell of the screen would scroll it.
    t.putText(" Press keys: their BIOS codes scroll in the window.  Esc ends the demo.        ");
    t.textBackground(0);
}

// Takes 1-based, inclusive edges. It leaves the text colour black on black, so the caller must set
// a colour before printing.
void ScreenDemo::drawFrame(int left, int top, int right, int bottom, const char* title) {
    platform::TextScreen& screen = s_.screen();
    const uint8_t attr = 0x07;
    for (int col = left; col <= right; ++col) {
        screen.poke(col - 1, top - 1, platform::Cell{uint8_t(kHorizontal), attr});
        screen.poke(col - 1, bottom - 1, platform::Cell{uint8_t(kHorizontal), attr});
    }
    for (int row = top; row <= bottom; ++row) {
        screen.poke(left - 1, row - 1, platform::Cell{uint8_t(kVertical), attr});
        screen.poke(right - 1, row - 1, platform::Cell{uint8_t(kVertical), attr});
    }
    // The corners come last because both loops above have drawn over them.
    screen.poke(left - 1, top - 1, platform::Cell{uint8_t(kTopLeft), attr});
    screen.poke(right - 1, top - 1, platform::Cell{uint8_t(kTopRight), attr});
    screen.poke(left - 1, bottom - 1, platform::Cell{uint8_t(kBottomLeft), attr});
    screen.poke(right - 1, bottom - 1, platform::Cell{uint8_t(kBottomRight), attr});
    const int length = int(std::strlen(title));
    platform::TextLib& t = s_.text();
    t.textColor(0);
    t.textBackground(7);
    // Centres the title: 20 characters between columns 1 and 80 start at (81 - 20) / 2 = 30.
    t.gotoXY((left + right - length) / 2, top);
    t.putText(title);
    t.textBackground(0);
}

// Each sample shows its own colours in hex, text colour first: 14 on 1 prints "E1". A row takes 2
// + 16 * 3 = 50 cells from column 3, ending at 52, clear of the key frame at 55.
void ScreenDemo::drawColourTable() {
    platform::TextLib& t = s_.text();
    t.textColor(7);
    t.textBackground(0);
    t.gotoXY(4, 3);
    t.putText("Text colours 0-15 on backgrounds 0-7");
    for (int bg = 0; bg < 8; ++bg) {
        t.textColor(7);
        t.textBackground(0);
        t.gotoXY(3, 5 + bg * 2);
        t.printf("%d ", bg);
        for (int fg = 0; fg < 16; ++fg) {
            t.textColor(fg);
            t.textBackground(bg);
            t.printf("%X%X", fg, bg);
            t.textBackground(0);
            t.putChar(' ');
        }
    }
}

void ScreenDemo::showClock() {
    platform::Clock& clock = s_.clock();
    const platform::TimeOfDay now = clock.timeOfDay();
    const uint32_t ticks = clock.biosTicks();
    platform::TextLib& t = s_.text();
    t.textColor(11);
    t.textBackground(0);
    t.gotoXY(4, 22);
    // Fixed field widths let each redraw cover the previous one without clearing.
    t.printf("Time %02u:%02u:%02u.%02u   ticks %7u", now.hour, now.minute, now.second, now.hundredths, ticks);
}

void ScreenDemo::echoKey(uint16_t code) {
    platform::TextLib& t = s_.text();
    t.window(kKeyLeft, kKeyTop, kKeyRight, kKeyBottom);
    // Positions count from the window's corner, so this is its last row, 20 - 5 + 1 = 16.
    t.gotoXY(1, kKeyBottom - kKeyTop + 1);
    // The line feed comes before the text, not after it, so the newest key stays on the bottom
    // row; the first key needs no scroll.
    if (keyCount_++ > 0) t.putChar('\n');
    t.textColor(14);
    t.printf("%04Xh", code);
    t.textColor(7);
    // The longest line, for Ctrl-Break, takes 22 of the window's 23 columns, so it does not wrap.
    t.printf(" %02X/%02X %s", code >> 8, code & 0xFF, keyName(code));
    // showClock positions its text by full-screen coordinates and would otherwise write relative
    // to the key window.
    t.window(1, 1, 80, 25);
}

} // namespace demo
