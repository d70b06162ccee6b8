#pragma once
// Hooks a terminal to the clock, the screen, the text library and the keyboard, as every program
// run needs it:
// - the keyboard pumps the terminal's input whenever it looks for keys (readKey, keyWaiting), and
//   an interactive terminal is refreshed from there as from Idle() below;
// - every readKey() brings the terminal up to date first, so the screen is current while the
//   program waits for a key;
// - every Idle() pumps the input and refreshes the terminal, at most once in refreshIntervalMs of
//   wall time (a virtual clock idles far more often than a terminal can show anything); a key
//   script (Terminal::scripted) is not pumped there, so its keys keep to the clock;
// - "\a" of the text library rings the terminal's bell.
// What happens when the key script runs out (screen file, exit status 3) stays with the caller, who
// owns the program's exit: Keyboard::setExhaustedHandler with terminal.inputExhausted().
// All referenced objects must outlive the clock's idle hooks and the keyboard.
#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace platform {

inline constexpr int kTerminalRefreshIntervalMs = 20;

void connectTerminal(Terminal& terminal, Clock& clock, TextScreen& screen, TextLib* text, Keyboard& keyboard,
                     int refreshIntervalMs = kTerminalRefreshIntervalMs);

} // namespace platform
