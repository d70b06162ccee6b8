#pragma once
// Terminal input to BIOS key codes. Bytes go in with the time they arrived (milliseconds on any
// steady scale), key codes come out; no terminal and no clock inside, so the decoding is a pure
// function of the bytes and their times.
//
//   escape sequences (CSI, SS3, the Linux console's F1-F5, rxvt's Ctrl and Shift forms) -> arrows,
//     Home, End, PgUp, PgDn, Insert, Delete, F1-F12, with Shift, Ctrl and Alt where the BIOS has
//     codes for them;
//     the keypad in application mode: ESC O p is keypad 0 with Num Lock (5230h), the keypad without
//     Num Lock sends the editing keys (ESC [ 2 ~ is Insert, 5200h)
//   Esc followed by a key within the cut-off -> Alt with that key; Esc alone -> Esc once the
//     cut-off has passed without a further byte
//   control bytes -> Ctrl keys (03h is Ctrl-C 2E03h; 1Ch, Ctrl-\, stands in for Ctrl-Break 0000h,
//     which terminals do not send); CR, LF or CR LF -> Enter; 7Fh -> Backspace
//   UTF-8 -> the code page 437 character (scan code 0 above 7Fh), characters outside it dropped
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class InputDecoder {
  public:
    // A lone Esc waits this long for the rest of a sequence.
    static constexpr int64_t kEscCutOffMs = 50;

    // Bytes that arrived at nowMs; finished keys are appended to keys.
    void feed(std::string_view bytes, int64_t nowMs, std::vector<uint16_t>& keys);
    // Time passed without input: what has waited for more bytes longer than the cut-off since the
    // latest byte is given as it stands (Esc, or Alt-[ / Alt-O), or dropped when it is a broken
    // sequence.
    void expire(int64_t nowMs, std::vector<uint16_t>& keys);
    // Bytes are held back waiting for the rest of a sequence.
    bool holding() const { return !buffer_.empty(); }

  private:
    enum class Step { Done, NeedMore };
    Step decodeOne(bool expired, std::vector<uint16_t>& keys);
    Step decodeEscape(bool expired, std::vector<uint16_t>& keys);
    Step decodeCsi(bool expired, std::vector<uint16_t>& keys);
    Step decodeSs3(bool expired, std::vector<uint16_t>& keys);
    Step decodeUtf8(bool expired, std::vector<uint16_t>& keys);
    void run(bool expired, std::vector<uint16_t>& keys);
    std::string buffer_;
    int64_t heldSinceMs_ = 0;
    bool lastWasCr_ = false;
};

// Reads what input fd has ready (without waiting) into the decoder; false once fd has ended.
bool readAvailableInput(int fd, InputDecoder& decoder, int64_t nowMs, std::vector<uint16_t>& keys);

// The BIOS code of a control byte or printable ASCII byte as a terminal sends it (0: none).
uint16_t biosKeyForByte(uint8_t byte);

} // namespace platform
