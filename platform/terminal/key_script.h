#pragma once
// Key scripts for scripted runs and tests. Items, separated by blanks or line breaks:
//   "text"      types its characters (\" and \\ inside for a quote and a backslash)
//   <Name>      one key: Enter Esc Space Tab Shift-Tab Bksp (Backspace) Up Down Left Right Home End
//               PgUp PgDn Ins (Insert) Del (Delete) KP0 F1-F12, Shift-/Ctrl-/Alt-F1..F12,
//               Ctrl-A..Ctrl-Z, Alt-A..Alt-Z, Alt-0..Alt-9, Ctrl-PgUp Ctrl-PgDn Ctrl-Home Ctrl-End
//               Ctrl-Left Ctrl-Right Ctrl-Break, or a BIOS code in hex (<0x2E03>, <2E03h>);
//               names are not case-sensitive
//   <wait N>    the next key comes only N ms of clock time after the previous one was handed over
//               (waits in a row add up; a wait at the end delays the end of the script)
//   # ...       a comment to the end of the line
// <KP0> is keypad 0: 5230h with Num Lock on (the keyboard's default), 5200h with it off.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ScriptKey {
    uint16_t code = 0;
    int64_t waitMs = 0;   // clock time before this key after the previous one
    bool keypad0 = false; // code follows the Num Lock state
    int line = 0;         // where it stands in the script
};

struct KeyScript {
    std::vector<ScriptKey> keys;
    int64_t trailingWaitMs = 0; // a wait after the last key: the script runs out only then
};

// The BIOS code of a key name as the script writes it inside < >; false when unknown.
bool keyForName(std::string_view name, uint16_t& code);
// Parses a whole script; on failure error says what and on which line.
bool parseKeyScript(std::string_view text, KeyScript& script, std::string& error);

} // namespace platform
