/*
 * Reads, awaits or discards keys, all taken from the one keyboard of the console.
 */
#include "workbench/console/keys.h"

namespace xcdb {

uint16_t ReadKeyCode(Console& c) {
    return c.keyboard.readKey();
}

void FlushKeys(Console& c) {
    while (c.keyboard.keyWaiting())
        c.keyboard.readKey();
}

void WaitKey(Console& c) {
    (void)ReadKeyCode(c);
}

} // namespace xcdb
