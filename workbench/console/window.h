#pragma once
// Framed, titled pop-up windows that save what they cover and give it back when closed. Coordinates
// are whole-screen, 1-based; a window's text window is the rectangle inside its frame.
#include <cstdint>
#include <vector>

#include "platform/video/text_lib.h"
#include "workbench/console/console.h"

namespace xcdb {

struct WindowRecord {
    uint8_t left = 0, top = 0, right = 0, bottom = 0; // outer rectangle, frame included
    platform::TextWindow savedTextWindow;
    int16_t savedTextColour = 0;
    int32_t savedBackground = 0;
    struct {
        int16_t row = 1, column = 1;
    } savedPosition;                 // text position at opening
    std::vector<uint8_t> savedChars; // every covered cell, row by row
    std::vector<uint8_t> savedAttrs;
};

// Returns 0 when opened, -1 when refused (coordinates outside the screen, right <= left or
// bottom <= top); nothing changes on a refusal. Out of memory ends the program with status 1.
int OpenWin(Console& console, int left, int top, int right, int bottom, int textColour, int textBackground,
            int frameColour, int frameBackground, const char* title, int titleColour, int titleBackground);
// Closes the most recent window: every covered cell and the text state come back. Returns 0.
int CloseWin(Console& console);

} // namespace xcdb
