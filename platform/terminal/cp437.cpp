/*
 * Translates between code page 437 and Unicode through one 256-entry table and encodes Unicode as
 * UTF-8. The byte is the table index, so going to Unicode is a plain lookup and coming back is a
 * search. renderScreenFile sends each cell's character through the lookup and then the encoder,
 * and adds the attributes as a second block.
 */
#include "platform/terminal/cp437.h"

#include "platform/terminal/terminal.h"

namespace platform {

namespace {

// Cell 0 shows as a blank, as on the PC screen.
constexpr char32_t kCp437[256] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',  U'◘', U'○', U'◙', U'♂', U'♀',  U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',  U'↑', U'↓', U'→', U'←', U'∟',  U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',',  U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',  U'8', U'9', U':', U';', U'<',  U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',  U'H', U'I', U'J', U'K', U'L',  U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',  U'h', U'i', U'j', U'k', U'l',  U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',  U'x', U'y', U'z', U'{', U'|',  U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',  U'ê', U'ë', U'è', U'ï', U'î',  U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',  U'ÿ', U'Ö', U'Ü', U'¢', U'£',  U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',  U'¿', U'⌐', U'¬', U'½', U'¼',  U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',  U'╕', U'╣', U'║', U'╗', U'╝',  U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',  U'╚', U'╔', U'╩', U'╦', U'╠',  U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',  U'╪', U'┘', U'┌', U'█', U'▄',  U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',  U'Φ', U'Θ', U'Ω', U'δ', U'∞',  U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',  U'°', U'∙', U'·', U'√', U'ⁿ',  U'²', U'■', U'\u00A0',
};

} // namespace

char32_t cp437ToUnicode(uint8_t ch) {
    return kCp437[ch];
}

bool unicodeToCp437(char32_t c, uint8_t& ch) {
    if (c >= 0x20 && c < 0x7F) {
        ch = static_cast<uint8_t>(c);
        return true;
    }
    // Entries 0 and 0x20 are both blanks, and a space has already returned above, so neither is
    // searched. U'é' is found at 0x82. A control character such as a newline has no entry: the
    // result is false and ch stays untouched.
    for (int i = 1; i < 256; ++i) {
        if (i == 0x20) continue;
        if (kCp437[i] == c) {
            ch = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes: é (0xE9) becomes C3 A9, the upper bits 3 and the lower six 0x29.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes: █ (0x2588) splits into 2, 0x16 and 8, giving E2 96 88.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string renderScreenFile(const TextScreen& screen) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Room for the largest result: no table character needs more than three UTF-8 bytes, each cell
    // adds two hex digits, and each row ends in a newline in both blocks.
    out.reserve(TextScreen::kRows * (TextScreen::kColumns * 5 + 2));
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int col = 0; col < TextScreen::kColumns; ++col)
            appendUtf8(out, cp437ToUnicode(screen.peek(col, row).ch));
        out += '\n';
    }
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int col = 0; col < TextScreen::kColumns; ++col) {
            const uint8_t attr = screen.peek(col, row).attr;
            // Attribute 0x1F is written as "1F": background and blink bits first, then the
            // foreground.
            out += kHex[attr >> 4];
            out += kHex[attr & 0x0F];
        }
        out += '\n';
    }
    return out;
}

} // namespace platform
