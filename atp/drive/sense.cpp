// The sense report of the request block in the message window.
#include "atp/drive/request.h"

namespace atp {

namespace {
// Each text takes two bytes and an unsigned long, in that order, so a new key needs the same three
// placeholders. Null means the key has no text.
const char* senseKeyText(uint8_t key) {
    switch (key) {
    case 0x1:
        return " Sense Key  : Recovered Error..[%02X][%02X]  Info.[%08lX]";
    case 0x2:
        return " Sense Key  : Not Ready..[%02X][%02X]  Info.[%08lX]";
    case 0x3:
        return " Sense Key  : Medium Error..[%02X][%02X]  Info.[%08lX]";
    case 0x4:
        return " Sense Key  : Hardware Error..[%02X][%02X]  Info.[%08lX]";
    case 0x5:
        return " Sense Key  : Illegal Request..[%02X][%02X]  Info.[%08lX]";
    case 0x6:
        return " Sense Key  : Unit Attention..[%02X][%02X]  Info.[%08lX]";
    case 0xB:
        return " Sense Key  : Aborted command..[%02X][%02X]  Info.[%08lX]";
    default:
        return nullptr;
    }
}
} // namespace

void Drive::ShowSenseKey() {
    const ScsiRequest& r = Request;
    if (r.senseKey == 0) {
        screen_.PutMessage(2, 7, " Sense Key  : No Sense", 7);
        return;
    }
    const char* text = senseKeyText(r.senseKey);
    // A key without a text, such as 7, shows nothing at all, not even the additional bytes.
    if (text == nullptr) return;
    // The cast matches %lX. Key 3 with asc 0x11, ascq 0x05 and information 0x1234 ends in [11][05]
    // Info.[00001234].
    screen_.PutMessage(2, 7, FormatText(text, r.asc, r.ascq, static_cast<unsigned long>(r.information)), 15);
    const auto& b = r.senseBytes;
    screen_.PutMessageF(2, 7, 15, " ASB..[%02X][%02X][%02X][%02X][%02X][%02X][%02X][%02X]", b[0], b[1], b[2],
                        b[3], b[4], b[5], b[6], b[7]);
}

} // namespace atp
