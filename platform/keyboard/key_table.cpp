// The US PC keyboard: which key (scan code) types which character.
#include <cctype>

#include "platform/keyboard/keyboard.h"

namespace platform {

namespace {

// Both characters must be present, even where they are equal as for the space bar: scanCodeForChar
// compares chars[1] too.
struct KeyRow {
    uint8_t scan;
    const char* chars; // unshifted, shifted
};

constexpr KeyRow kKeys[] = {
    {0x02, "1!"}, {0x03, "2@"},  {0x04, "3#"}, {0x05, "4$"}, {0x06, "5%"}, {0x07, "6^"}, {0x08, "7&"},
    {0x09, "8*"}, {0x0A, "9("},  {0x0B, "0)"}, {0x0C, "-_"}, {0x0D, "=+"}, {0x10, "qQ"}, {0x11, "wW"},
    {0x12, "eE"}, {0x13, "rR"},  {0x14, "tT"}, {0x15, "yY"}, {0x16, "uU"}, {0x17, "iI"}, {0x18, "oO"},
    {0x19, "pP"}, {0x1A, "[{"},  {0x1B, "]}"}, {0x1E, "aA"}, {0x1F, "sS"}, {0x20, "dD"}, {0x21, "fF"},
    {0x22, "gG"}, {0x23, "hH"},  {0x24, "jJ"}, {0x25, "kK"}, {0x26, "lL"}, {0x27, ";:"}, {0x28, "'\""},
    {0x29, "`~"}, {0x2B, "\\|"}, {0x2C, "zZ"}, {0x2D, "xX"}, {0x2E, "cC"}, {0x2F, "vV"}, {0x30, "bB"},
    {0x31, "nN"}, {0x32, "mM"},  {0x33, ",<"}, {0x34, ".>"}, {0x35, "/?"}, {0x39, "  "},
};

} // namespace

// Shift state is not told apart: 'a' and 'A' both give 0x1E.
uint8_t scanCodeForChar(char c) {
    for (const KeyRow& row : kKeys)
        if (row.chars[0] == c || row.chars[1] == c) return row.scan;
    return 0;
}

uint16_t biosKeyForChar(char c) {
    const uint8_t ch = static_cast<uint8_t>(c);
    // These four have no row in kKeys and would otherwise come out as 0, like the remaining
    // control characters.
    switch (ch) {
    case 0x0D:
        return key::Enter;
    case 0x1B:
        return key::Esc;
    case 0x08:
        return key::Backspace;
    case 0x09:
        return key::Tab;
    default:
        break;
    }
    if (ch >= 0x80) return ch;
    const uint8_t scan = scanCodeForChar(c);
    // 'A' becomes 0x1E41: scan code 0x1E, character 0x41.
    return scan == 0 ? 0 : uint16_t(scan << 8 | ch);
}

uint16_t biosKeyForCtrl(char letter) {
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    if (upper < 'A' || upper > 'Z') return 0;
    // Taking 0x40 from the capital gives the control character: 'c' becomes 0x2E03, the same as
    // key::CtrlC.
    return uint16_t(scanCodeForChar(char(upper)) << 8 | (upper - 0x40));
}

// The digits run from 0x7800 for '1' to 0x8000 for '9', with '0' following at 0x8100.
uint16_t biosKeyForAlt(char c) {
    // The digit row and - = have Alt codes of their own (78h-83h).
    if (c >= '1' && c <= '9') return uint16_t((0x78 + (c - '1')) << 8);
    if (c == '0') return 0x8100;
    if (c == '-') return 0x8200;
    if (c == '=') return 0x8300;
    // Must come before the table look-up, which knows the space bar and would give 0x3900.
    if (c == ' ') return 0;
    const uint8_t scan = scanCodeForChar(c);
    // The low byte stays 0, so 'a' gives 0x1E00; a character without a key gives 0.
    return uint16_t(scan << 8);
}

} // namespace platform
