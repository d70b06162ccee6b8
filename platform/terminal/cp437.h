#pragma once
// Code page 437 and Unicode, both ways, and UTF-8 for the screen file and the terminal.
#include <cstdint>
#include <string>

namespace platform {

// The code page 437 character for a Unicode character; false when it has none.
bool unicodeToCp437(char32_t c, uint8_t& ch);
void appendUtf8(std::string& out, char32_t c);

} // namespace platform
