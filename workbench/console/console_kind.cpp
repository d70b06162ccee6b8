#include "workbench/console/console_kind.h"

namespace xcdb {

namespace {

// Rows: frame set 0, 1, 2 and the text-memory codes; columns: the 16 roles.
constexpr uint8_t kFrameCodes[4][frame::kCount] = {
    {0x01, 0x02, 0x06, 0x06, 0x05, 0x05, 0x10, 0x19, 0x17, 0x16, 0x15, 0x03, 0x04, 0x1E, 0x1F, 0x20},
    {0xC9, 0xBB, 0xCD, 0xCD, 0xBA, 0xBA, 0xCE, 0xCC, 0xB9, 0xCB, 0xCA, 0xC8, 0xBC, 0x1A, 0x1B, 0x20},
    {0x15, 0x16, 0x13, 0x13, 0x14, 0x14, 0x1D, 0x19, 0x1B, 0x1A, 0x1C, 0x18, 0x17, 0x1F, 0x1E, 0x20},
    {0x98, 0x99, 0x95, 0x95, 0x96, 0x96, 0x8F, 0x93, 0x92, 0x91, 0x90, 0x9A, 0x9B, 0x1D, 0x1C, 0x00},
};

} // namespace

uint8_t FrameCode(int set, int index) {
    if (set < 0 || set > frame::kSetB || index < 0 || index >= frame::kCount) return 0x20;
    return kFrameCodes[set][index];
}

ConsoleKind FindConsoleKind(const ConsoleProbe& probe) {
    if (!probe.videoBios) return ConsoleKind::TextMemory;
    if (!probe.displayCombination) {
        for (uint16_t word : probe.biosWords) {
            if (word != 0) return probe.displayServiceBx1 ? ConsoleKind::Ibm : ConsoleKind::OwnDisplay;
        }
    }
    if (probe.systemVersion <= 3) return ConsoleKind::Ibm;
    return probe.leadByteTable ? ConsoleKind::DoubleByte : ConsoleKind::Ibm;
}

ConsoleProbe TerminalProbe() {
    // A terminal answers like a VGA under a single-byte DOS 5: acknowledged display combination,
    // empty lead-byte table. Double-byte terminal environments are not told apart.
    return ConsoleProbe{};
}

} // namespace xcdb
