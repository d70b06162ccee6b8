/*
 * Formats 16 buffer bytes as one line of offset, hex and characters, and prints such lines into
 * the current window. The data editor and the result windows both print through PrintDumpLine and
 * so share one layout. Each line reads a full 16 bytes, which the caller's buffer must hold.
 */
#include <cstdio>

#include "workbench/editor/editor.h"

namespace xcdb {

std::string DumpLine(const uint8_t* bytes, uint32_t offset) {
    char line[kDumpLineLength + 1];
    // A 32-bit offset needs at most 8 hex digits, so this part is always 11 characters and the
    // columns after it are fixed.
    int at = std::snprintf(line, sizeof line, "%010lX ", static_cast<unsigned long>(offset));
    for (int k = 0; k < 16; ++k)
        at += std::snprintf(line + at, sizeof line - size_t(at),
                            k == 7    ? "%02X-"
                            : k == 15 ? "%02X  "
                                      : "%02X ",
                            bytes[k]);
    for (int k = 0; k < 16; ++k)
        line[at++] = bytes[k] >= 0x20 && bytes[k] <= 0x7E ? char(bytes[k]) : ' ';
    // The character loop writes no terminator, so the length comes from at: 11 + 49 + 16 = 76.
    return std::string(line, size_t(at));
}

void PrintDumpLine(Xcdb& x, int column, int row, const uint8_t* bytes, uint32_t offset) {
    const std::string line = DumpLine(bytes, offset);
    constexpr size_t kOffsetPart = 11; // ten digits and a blank, in white
    PrintAt(x.console, column, row, 15, 0, 0, "%s", line.substr(0, kOffsetPart).c_str());
    PrintAt(x.console, column + int(kOffsetPart), row, 7, 0, 0, "%s", line.substr(kOffsetPart).c_str());
}

void DumpLines(Xcdb& x, const uint8_t* buffer, int lines) {
    SetCursorVisible(x.console, false);
    for (int line = 0; line < lines; ++line)
        PrintDumpLine(x, 1, line + 1, buffer + 16 * line, uint32_t(16 * line));
}

void FillBuffer(uint8_t* buffer, uint8_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        buffer[i] = value;
}

} // namespace xcdb
