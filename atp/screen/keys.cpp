// Keys and the bell.
#include <cstdio>

#include "atp/screen/screen.h"

namespace atp {

namespace {
// Reduces the keyboard's scan-and-character word to one key code and sounds the bell.
constexpr int kInsertScan = 0x52;
}

int Screen::ReadKey() {
    uint16_t key = keyboard_.readKey();
    int scan = key >> 8;
    int ch = key & 0xFF;
    // Checked before the character, so keypad 0 ejects even when it carries '0'.
    if (scan == kInsertScan) return kEjectKey;
    if (ch != 0) return ch;
    return scan * 256;
}

int Screen::KeyWaiting() {
    return keyboard_.keyWaiting() ? 1 : 0;
}

void Screen::Beep() {
    if (bell_) {
        bell_();
        return;
    }
    std::fputc(7, stderr);
    std::fflush(stderr);
}

} // namespace atp
