// The serial number input and the large OK / NG marks of the Judge box.
#include <string>

#include "atp/core/run_driver.h"

namespace atp {

namespace {

constexpr int kSerialLength = 9;

// '#' full block, 'n' lower half, 'u' upper half; rows 15 to 22 of the Judge box.
// clang-format off
constexpr const char* kOkMark[8] = {
    "             ",
    "  ###  #   # ",
    " #   # #  #  ",
    " #   # #n#   ",
    " #   # #un   ",
    " #   # # u#  ",
    "  ###  #   # ",
    "             "};
// Both marks are 8 rows of 13 cells with blank edges, so drawing one fully covers the other.
constexpr const char* kNgMark[8] = {
    "             ",
    " #   #  ###  ",
    " ##  # #   # ",
    " # # # #     ",
    " # # # #  ## ",
    " #  ## #   # ",
    " #   #  ###  ",
    "             "};
// clang-format on

void showMark(AtpProgram& p, const char* const (&rows)[8], int colour) {
    for (int i = 0; i < 8; ++i) {
        // Works on a copy, since the marks are constants. The codes put in below are the block
        // characters of code page 437.
        std::string row = rows[i];
        for (char& c : row) {
            if (c == '#')
                c = char(219);
            else if (c == 'n')
                c = char(220);
            else if (c == 'u')
                c = char(223);
        }
        p.screen.PutTextAt(66, 15 + i, row, colour);
    }
    if (p.beep) p.screen.Beep();
}

} // namespace

void ShowJudgeOk(AtpProgram& p) {
    showMark(p, kOkMark, 11);
}
void ShowJudgeNg(AtpProgram& p) {
    showMark(p, kNgMark, 12);
}

// Reads the serial number key by key and echoes it on the status row. The result goes only into
// the log line, as its first value; with the log closed it is dropped.
void InputSerialNumber(AtpProgram& p) {
    std::string text;
    for (;;) {
        int key = ConsoleKey(p);
        if (key == keycode::Enter) break;
        if (key == keycode::Backspace) {
            if (text.empty()) continue;
            text.pop_back();
            // The shorter text would not cover the deleted character, so the field is refilled
            // first. Eight cells are enough, because the ninth character ends the input.
            p.screen.PutTextAt(20, kStatusRow, "________", 7);
            p.screen.PutTextAt(20, kStatusRow, text, 15);
        } else if (key >= 0x30 && key <= 0x7A) {
            // The range runs from '0' to 'z', so a comma or a blank cannot get in and split the
            // CSV field.
            text.push_back(char(key));
            p.screen.PutTextAt(20, kStatusRow, text, 15);
            if (int(text.size()) == kSerialLength) break;
        }
    }
    // A short number is padded on the left: "AB12" is logged as four blanks, "AB12" and ", ".
    p.log.AddF("%8s, ", text.c_str());
}

} // namespace atp
