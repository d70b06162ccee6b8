#pragma once
// Which display environment the workbench runs in, and the frame characters each one draws its
// windows with. Found once at start-up from what the machine answers.
#include <array>
#include <cstdint>

namespace xcdb {

enum class ConsoleKind : uint8_t {
    DoubleByte = 0, // text console with a lead-byte character set: frame set 0
    Ibm = 1,        // IBM-compatible single-byte text console: frame set 1 (double-line box)
    OwnDisplay = 2, // single-byte console with its own display service: frame set 2
    TextMemory = 3, // no IBM-compatible video BIOS: text memory console, the fixed codes of set B
};

// Frame character roles (the window layer uses 0-5, 11 and 12).
namespace frame {
inline constexpr int TopLeft = 0, TopRight = 1, Top = 2, Bottom = 3, Left = 4, Right = 5, Cross = 6,
                     LeftTee = 7, RightTee = 8, TopTee = 9, BottomTee = 10, BottomLeft = 11, BottomRight = 12,
                     ArrowRight = 13, ArrowLeft = 14, Blank = 15;
inline constexpr int kCount = 16;
inline constexpr int kSetB = 3; // index of the text-memory codes in the table
} // namespace frame

// Code of frame character `index` in frame set `set` (0, 1, 2, or frame::kSetB); 20h for an index
// outside 0-15.
uint8_t FrameCode(int set, int index);

// What the machine answered to the questions the kind is found by.
struct ConsoleProbe {
    bool videoBios = true;               // int 10h/0Fh came back with the function number replaced
    bool displayCombination = true;      // int 10h/1Ah was acknowledged (AL = 1Ah)
    std::array<uint16_t, 8> biosWords{}; // the words at 0000:04E0h, 04E3h, ..., 04F5h
    bool displayServiceBx1 = false;      // int 10h AX=5001h returned BX = 1
    int systemVersion = 5;               // DOS major version
    bool leadByteTable = false;          // int 21h/63h gave a non-empty lead-byte table
};

ConsoleKind FindConsoleKind(const ConsoleProbe& probe);

// What a Linux terminal answers: a single-byte IBM-style text console (kind 1).
ConsoleProbe TerminalProbe();

} // namespace xcdb
