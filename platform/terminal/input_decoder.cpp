/*
 * Turns the bytes a terminal sends into BIOS key codes, with the scan code in the high byte.
 * readAvailableInput passes ready bytes to feed, which appends them to one shared buffer, and run
 * calls decodeOne until that buffer is empty or holds only the start of a sequence. The first byte
 * picks the decoder: escape sequence, UTF-8 or single byte. A decoder that returns Done has
 * removed at least one byte; one that returns NeedMore has removed none and was called with
 * expired false. The caller must also call expire as time passes, or a lone Esc stays held until
 * more bytes come.
 */
#include "platform/terminal/input_decoder.h"

#include <poll.h>
#include <unistd.h>

#include "platform/keyboard/keyboard.h"
#include "platform/terminal/cp437.h"

namespace platform {

namespace {

constexpr uint8_t kEsc = 0x1B;

// Modifier bits of an xterm-style parameter (value - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// Scan codes of the editing and cursor keys: plain, with Ctrl, with Alt.
struct EditKey {
    // An alt of 0 means there is no Alt code, and editKey then gives the plain one.
    uint8_t plain, ctrl, alt;
};
constexpr EditKey kUp{0x48, 0x8D, 0x98}, kDown{0x50, 0x91, 0xA0}, kLeft{0x4B, 0x73, 0x9B},
    kRight{0x4D, 0x74, 0x9D}, kHome{0x47, 0x77, 0x97}, kEnd{0x4F, 0x75, 0x9F}, kPgUp{0x49, 0x84, 0x99},
    kPgDn{0x51, 0x76, 0xA1}, kIns{0x52, 0x92, 0xA2}, kDel{0x53, 0x93, 0xA3}, kCentre{0x4C, 0x8F, 0x00};

// Ctrl wins over Alt, and Shift changes nothing: Up is 0x4800 plain or with Shift, 0x8D00 with
// Ctrl.
uint16_t editKey(const EditKey& k, int mods) {
    if (mods & kCtrl) return uint16_t(k.ctrl << 8);
    if ((mods & kAlt) && k.alt) return uint16_t(k.alt << 8);
    return uint16_t(k.plain << 8);
}

// F1-F12 (n = 1..12) with the modifiers.
uint16_t functionKey(int n, int mods) {
    if (n < 1 || n > 12) return 0;
    if (n <= 10) {
        // The base is the scan code of F1 in each modifier group, and the ten keys follow in a
        // row: Shift-F5 is 0x54 + 4, so 0x5800.
        const int base = (mods & kCtrl) ? 0x5E : (mods & kAlt) ? 0x68 : (mods & kShift) ? 0x54 : 0x3B;
        return uint16_t((base + n - 1) << 8);
    }
    // F11 and F12 lie outside those rows and have bases of their own, hence n - 11: Ctrl-F12 is
    // 0x89 + 1, so 0x8A00.
    const int base = (mods & kCtrl) ? 0x89 : (mods & kAlt) ? 0x8B : (mods & kShift) ? 0x87 : 0x85;
    return uint16_t((base + n - 11) << 8);
}

// The function key numbers skip 16 and 22, so the amount subtracted grows by one after each gap:
// 15 is F5, 17 is F6, 21 is F10 and 23 is F11.
uint16_t tildeKey(int code, int mods) {
    switch (code) {
    case 1:
    case 7:
        return editKey(kHome, mods);
    case 2:
        return editKey(kIns, mods);
    case 3:
        return editKey(kDel, mods);
    case 4:
    case 8:
        return editKey(kEnd, mods);
    case 5:
        return editKey(kPgUp, mods);
    case 6:
        return editKey(kPgDn, mods);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return functionKey(code - 10, mods);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return functionKey(code - 11, mods);
    case 23:
    case 24:
        return functionKey(code - 12, mods);
    default:
        return 0;
    }
}

// Serves both CSI and SS3 sequences. The 0 for an unknown letter lets decodeSs3 go on to the
// keypad table.
uint16_t finalKey(char final, int mods) {
    switch (final) {
    case 'A':
        return editKey(kUp, mods);
    case 'B':
        return editKey(kDown, mods);
    case 'C':
        return editKey(kRight, mods);
    case 'D':
        return editKey(kLeft, mods);
    case 'H':
        return editKey(kHome, mods);
    case 'F':
        return editKey(kEnd, mods);
    case 'E':
        return editKey(kCentre, mods);
    case 'P':
        return functionKey(1, mods);
    case 'Q':
        return functionKey(2, mods);
    case 'R':
        return functionKey(3, mods);
    case 'S':
        return functionKey(4, mods);
    default:
        return 0;
    }
}

// Keypad in application mode (ESC O x), Num Lock on: digits and operators with their keypad scan codes.
uint16_t keypadKey(char c) {
    switch (c) {
    case 'p':
        return key::Keypad0;
    case 'q':
        return 0x4F31;
    case 'r':
        return 0x5032;
    case 's':
        return 0x5133;
    case 't':
        return 0x4B34;
    case 'u':
        return 0x4C35;
    case 'v':
        return 0x4D36;
    case 'w':
        return 0x4737;
    case 'x':
        return 0x4838;
    case 'y':
        return 0x4939;
    case 'n':
        return 0x532E;
    case 'M':
        return key::Enter;
    case 'j':
        return 0x372A;
    case 'k':
        return 0x4E2B;
    case 'm':
        return 0x4A2D;
    case 'o':
        return 0x352F;
    default:
        return 0;
    }
}

// Alt with a key given as one byte.
uint16_t altKey(uint8_t byte) {
    switch (byte) {
    case 0x7F:
    case 0x08:
        return 0x0E00;
    case 0x0D:
        return 0x1C00;
    case 0x09:
        return 0xA500;
    default:
        break;
    }
    // Space is left out, so Esc followed by a space comes out as two keys, Esc and then Space.
    if (byte > 0x20 && byte < 0x7F) return biosKeyForAlt(static_cast<char>(byte));
    return 0;
}

} // namespace

// The cases listed here are settled before the general rules below. 0x1C gives Ctrl-Break, whose
// code is itself 0, so a caller must look at the byte to tell it from "no key".
uint16_t biosKeyForByte(uint8_t byte) {
    switch (byte) {
    case 0x00:
        return 0x0300;
    case 0x08:
        return biosKeyForCtrl('H');
    case 0x09:
        return key::Tab;
    case 0x0A:
    case 0x0D:
        return key::Enter;
    case 0x1B:
        return key::Esc;
    case 0x1C:
        return key::CtrlBreak;
    case 0x1D:
        return 0x1B1D;
    case 0x1E:
        return 0x071E;
    case 0x1F:
        return 0x0C1F;
    case 0x7F:
        return key::Backspace;
    default:
        break;
    }
    // Control bytes are the letter's code less 0x40, so adding '@' restores it: 0x03 becomes 'C'.
    if (byte < 0x20) return biosKeyForCtrl(static_cast<char>('@' + byte));
    if (byte < 0x7F) return biosKeyForChar(static_cast<char>(byte));
    return 0;
}

bool readAvailableInput(int fd, InputDecoder& decoder, int64_t nowMs, std::vector<uint16_t>& keys) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The zero timeout keeps this from blocking. A failed poll counts as nothing ready, not as
        // the end of the input.
        if (poll(&p, 1, 0) <= 0) return true;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file and a read error are both reported as the end of the input.
        if (n <= 0) return false;
        // A sequence cut by the 256-byte buffer is joined again in the decoder, which keeps the
        // unfinished part between calls.
        decoder.feed(std::string_view(buffer, size_t(n)), nowMs, keys);
    }
}

void InputDecoder::feed(std::string_view bytes, int64_t nowMs, std::vector<uint16_t>& keys) {
    // Old bytes must be settled before new ones are appended. With Esc at 0 ms, an 'a' at 60 ms
    // gives Esc and then a; at 30 ms the two join as Alt-A.
    expire(nowMs, keys);
    // The cut-off counts from the latest byte: a sequence that trickles in stays one key.
    heldSinceMs_ = nowMs;
    buffer_.append(bytes);
    run(false, keys);
}

void InputDecoder::expire(int64_t nowMs, std::vector<uint16_t>& keys) {
    // A wait of exactly 50 ms already counts as expired.
    if (!buffer_.empty() && nowMs - heldSinceMs_ >= kEscCutOffMs) {
        // This leaves the buffer empty, since no decoder asks for more once expired is true.
        run(true, keys);
        heldSinceMs_ = nowMs;
    }
}

void InputDecoder::run(bool expired, std::vector<uint16_t>& keys) {
    while (!buffer_.empty()) {
        // The loop ends because every Done has shortened the buffer; a new decoding path must keep
        // to that.
        if (decodeOne(expired, keys) == Step::NeedMore) return;
    }
}

InputDecoder::Step InputDecoder::decodeOne(bool expired, std::vector<uint16_t>& keys) {
    const uint8_t byte = static_cast<uint8_t>(buffer_[0]);
    if (byte == kEsc) {
        lastWasCr_ = false;
        return decodeEscape(expired, keys);
    }
    if (byte >= 0x80) {
        lastWasCr_ = false;
        return decodeUtf8(expired, keys);
    }
    buffer_.erase(0, 1);
    // CR LF, as a pipe or a terminal without raw mode may send it, is one Enter.
    const bool crLf = byte == 0x0A && lastWasCr_;
    // Set only after crLf was worked out from the old value. The LF clears it again, so CR LF LF
    // is two Enters.
    lastWasCr_ = byte == 0x0D;
    if (crLf) return Step::Done;
    // A code of 0 normally means no key, but for 0x1C it is Ctrl-Break and must be passed on.
    if (const uint16_t code = biosKeyForByte(byte); code != 0 || byte == 0x1C) keys.push_back(code);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeEscape(bool expired, std::vector<uint16_t>& keys) {
    if (buffer_.size() < 2) {
        if (!expired) return Step::NeedMore;
        buffer_.clear();
        keys.push_back(key::Esc);
        return Step::Done;
    }
    const uint8_t next = static_cast<uint8_t>(buffer_[1]);
    if (next == '[') return decodeCsi(expired, keys);
    if (next == 'O') return decodeSs3(expired, keys);
    // The second Esc stays in the buffer and may start a sequence: ESC ESC [ A gives Esc and then
    // Up.
    if (next == kEsc) {
        // Esc pressed twice: the first is a key of its own.
        buffer_.erase(0, 1);
        keys.push_back(key::Esc);
        return Step::Done;
    }
    if (const uint16_t alt = altKey(next)) {
        buffer_.erase(0, 2);
        keys.push_back(alt);
        return Step::Done;
    }
    // Esc before something that has no Alt code: both keys as they are.
    buffer_.erase(0, 1);
    keys.push_back(key::Esc);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeCsi(bool expired, std::vector<uint16_t>& keys) {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (buffer_.size() >= 3 && buffer_[2] == '[') {
        if (buffer_.size() < 4) {
            if (!expired) return Step::NeedMore;
            buffer_.clear();
            return Step::Done;
        }
        const char c = buffer_[3];
        buffer_.erase(0, 4);
        // The letter counts from F1, so 'C' gives 3, F3. Other letters are swallowed without a
        // key.
        if (c >= 'A' && c <= 'E') keys.push_back(functionKey(c - 'A' + 1, 0));
        return Step::Done;
    }
    // Skips the parameter and intermediate bytes, 0x20 to 0x3F, so that i stops at the byte that
    // should end the sequence.
    size_t i = 2;
    while (i < buffer_.size() && static_cast<uint8_t>(buffer_[i]) >= 0x20 &&
           static_cast<uint8_t>(buffer_[i]) <= 0x3F)
        ++i;
    if (i >= buffer_.size()) {
        if (!expired) return Step::NeedMore;
        // Only a bare ESC [ can be a typed Alt-[. With parameters after it, it is a cut-off
        // sequence and gives no key.
        if (buffer_.size() == 2) keys.push_back(biosKeyForAlt('['));
        buffer_.clear();
        return Step::Done;
    }
    const uint8_t final = static_cast<uint8_t>(buffer_[i]);
    // The bytes after the bracket stay in the buffer as ordinary input: ESC [ 5 CR gives Alt-[, 5
    // and Enter.
    if (final < 0x40 || final > 0x7E) {
        // Not a sequence after all: Alt-[ and go on with what follows.
        buffer_.erase(0, 2);
        keys.push_back(biosKeyForAlt('['));
        return Step::Done;
    }
    // Parameters: "code;modifier".
    int params[2] = {0, 0};
    int count = 0;
    bool plain = true;
    for (size_t j = 2; j < i; ++j) {
        const char c = buffer_[j];
        if (c >= '0' && c <= '9') {
            // Values stop growing at four digits, so a long run of digits cannot overflow, and a
            // third or later parameter is ignored.
            if (count < 2 && params[count] < 1000) params[count] = params[count] * 10 + (c - '0');
        } else if (c == ';') {
            ++count;
        } else {
            plain = false; // private or intermediate bytes: not a key we know
        }
    }
    // The whole sequence goes, even when unknown, so that its bytes do not show up as typed text.
    buffer_.erase(0, i + 1);
    if (!plain) return Step::Done;
    // ESC [ 1 ; 5 A has modifier 5, so mods is 4, Ctrl, and the key is 0x8D00. A missing modifier
    // or a 1 means none.
    const int mods = params[1] > 1 ? params[1] - 1 : 0;
    uint16_t code = 0;
    // The rxvt forms have to be tested before the general case at the end, because finalKey knows
    // neither '^' nor small letters.
    if (final == '~')
        code = tildeKey(params[0], mods);
    else if (final == '^' && params[0] > 0)
        code = tildeKey(params[0], mods | kCtrl); // rxvt: Ctrl with an editing or function key
    else if (final >= 'a' && final <= 'd' && i == 2)
        code = finalKey(char(final - 'a' + 'A'), kShift); // rxvt: Shift with an arrow
    else if (final == 'Z')
        code = 0x0F00; // Shift-Tab
    else
        code = finalKey(static_cast<char>(final), mods);
    if (code != 0) keys.push_back(code);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeSs3(bool expired, std::vector<uint16_t>& keys) {
    if (buffer_.size() < 3) {
        if (!expired) return Step::NeedMore;
        buffer_.clear();
        // ESC O with nothing after it by the cut-off was Alt-O typed by hand.
        keys.push_back(biosKeyForAlt('O'));
        return Step::Done;
    }
    const char c = buffer_[2];
    buffer_.erase(0, 3);
    uint16_t code = finalKey(c, 0);
    if (c >= 'a' && c <= 'd') code = finalKey(char(c - 'a' + 'A'), kCtrl); // rxvt: Ctrl with an arrow
    // The keypad letters do not overlap those handled above, so this is reached only for codes
    // still at 0.
    if (code == 0) code = keypadKey(c);
    if (code != 0) keys.push_back(code);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeUtf8(bool expired, std::vector<uint16_t>& keys) {
    const uint8_t lead = static_cast<uint8_t>(buffer_[0]);
    // The lead byte alone tells the length, so an incomplete character can wait for its remaining
    // bytes.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1) { // a stray continuation byte
        buffer_.erase(0, 1);
        return Step::Done;
    }
    if (buffer_.size() < length) {
        if (!expired) return Step::NeedMore;
        buffer_.clear();
        return Step::Done;
    }
    // The mask keeps the payload bits of the lead byte. C3 A9 gives 0x03, then 0x03 shifted by 6
    // with 0x29 added is 0xE9, é.
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = static_cast<uint8_t>(buffer_[i]);
        // The following bytes are decoded afresh, so C3 41 still types the A.
        if ((b & 0xC0) != 0x80) { // broken: drop the lead byte only
            buffer_.erase(0, 1);
            return Step::Done;
        }
        c = (c << 6) | (b & 0x3F);
    }
    buffer_.erase(0, length);
    uint8_t ch = 0;
    // ASCII results go through biosKeyForChar to get their scan code; higher characters keep a
    // high byte of 0.
    if (unicodeToCp437(c, ch)) keys.push_back(ch < 0x80 ? biosKeyForChar(static_cast<char>(ch)) : ch);
    return Step::Done;
}

} // namespace platform
