#pragma once
// The console operation table: 28 slots filled once by InitConsole. The window layer reaches the
// screen cells only through it (WriteCell, ReadCell, FrameChar); coordinates are 1-based,
// whole-screen (column 1-80, row 1-25). Attributes are IBM text attributes.
//
// Only set A (the video BIOS over the text memory) exists here: a terminal is never a machine
// without a video BIOS. The pixel slots 12-18 belong to a graphics mode a terminal does not have;
// they are filled with operations that draw nothing and read colour 0.
#include <cstdint>
#include <functional>

#include "workbench/console/console_kind.h"

namespace platform {
class TextScreen;
class Keyboard;
} // namespace platform

namespace xcdb {

struct ConsoleOps {
    std::function<int()> GetMode;                                                                   // 0
    std::function<void(int mode)> SetMode;                                                          // 1
    std::function<void(int col, int row, const char* text, uint8_t attr)> WriteString;              // 2
    std::function<void(int col, int row, const char* text, uint8_t attr, int count)> WriteRepeated; // 3
    std::function<void(int col, int row, uint8_t ch, uint8_t attr, int count)> WriteCell;           // 4
    std::function<void(int col, int row, uint8_t& ch, uint8_t& attr)> ReadCell;                     // 5
    // cells: character/attribute pairs, row by row
    std::function<void(int left, int top, int right, int bottom, const uint8_t* cells)> WriteBlock; // 6
    std::function<void(int left, int top, int right, int bottom, uint8_t* cells)> ReadBlock;        // 7
    std::function<void(int col, int row, int index, uint8_t attr)> FrameChar;                       // 8
    std::function<void(int left, int top, int right, int bottom, uint8_t attr)> DrawBox;            // 9
    std::function<void(int left, int top, int right, int bottom, int background)> ClearBlock;       // 10
    std::function<void()> ClearScreen;                                                              // 11
    std::function<void(int x, int y, int colour)> WriteDot;                                         // 12
    std::function<int(int x, int y)> ReadDot;                                                       // 13
    std::function<void(int x1, int y1, int x2, int y2, const uint8_t* colours)> WriteDots;          // 14
    std::function<void(int x1, int y1, int x2, int y2, uint8_t* colours)> ReadDots;                 // 15
    std::function<void(int x1, int y1, int x2, int y2, int colour)> DrawLine;                       // 16
    std::function<void(int x1, int y1, int x2, int y2, int colour)> DrawRectangle;                  // 17
    std::function<void(int x1, int y1, int x2, int y2, int colour)> FillRectangle;                  // 18
    std::function<void()> ConsoleCursorOff;                                                         // 19
    std::function<void(int col, int row)> CursorAt;                                                 // 20
    std::function<void(uint16_t shape)> SetCursorShape;                                             // 21
    std::function<void(int col, int row)> SetCursorPos;                                             // 22
    std::function<void(int& col, int& row, uint16_t& shape)> GetCursor;                             // 23
    // Characters as themselves, special keys as 8000h + scan code.
    std::function<uint16_t()> ConsoleReadKey; // 24
    std::function<uint16_t()> KeyIfReady;     // 25
    std::function<uint8_t()> ShiftState;      // 26
    std::function<void()> ConsoleFlushKeys;   // 27
};

inline constexpr int kConsoleOpsSlots = 28;

// Set A over the text memory and the BIOS keyboard; FrameChar draws the frame set of `kind`, or
// set 1 whenever the video mode is not 3.
ConsoleOps MakeConsoleOpsSetA(platform::TextScreen& screen, platform::Keyboard& keyboard, ConsoleKind kind);

} // namespace xcdb
