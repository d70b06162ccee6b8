/*
 * Writes coloured text through the console's text state and switches the cursor shape. PrintAt
 * formats and then hands over to PutTextAt; PutColoured continues at the current position, so
 * successive calls join up.
 */
#include "workbench/console/text_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace xcdb {

namespace {
constexpr int kPrintLimit = 80;
}

int PrintAt(Console& c, int column, int row, int colour, int background, int centre, const char* format,
            ...) {
    char text[kPrintLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args); // longer results are cut at 80 characters
    va_end(args);

    int length = int(std::strlen(text));
    // A length of 10 starts at column 35; an odd length of 5 starts at 38, as the half is rounded
    // down.
    PutTextAt(c, centre ? 40 - length / 2 : column, row, colour, background, text);
    return 1;
}

void PutTextAt(Console& c, int column, int row, int colour, int background, const char* text) {
    c.text.textColor(colour);
    c.text.textBackground(background);
    c.text.gotoXY(column, row);
    c.text.putText(text);
}

void PutColoured(Console& c, int colour, const char* text) {
    c.text.textColor(colour);
    c.text.putText(text);
}

void SetCursorVisible(Console& c, bool visible) {
    if (visible)
        c.screen.setCursorShape(7, 8);
    else
        c.screen.setCursorShape(0x20, 0x00);
}

} // namespace xcdb
