#pragma once
// Key services: BIOS key codes, scan code in the high byte, character code in the low byte (00h for
// special keys; Ctrl-Break gives 0000h).
#include <cstdint>

#include "workbench/console/console.h"

namespace xcdb {

uint16_t ReadKeyCode(Console& console); // waits for a key
void FlushKeys(Console& console);       // discards keys as long as one waits
void WaitKey(Console& console);         // "Hit any key"

} // namespace xcdb
