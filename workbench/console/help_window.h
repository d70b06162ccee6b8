#pragma once
// The help windows of every screen: keys in yellow, each followed by its meaning in white, written
// one after the other (the window wraps long lines), then a red footer; any key closes the window.
#include <span>

#include "workbench/console/console.h"

namespace xcdb {

struct KeyHelp {
    const char* key;
    const char* meaning;
};

enum class HelpCursor { Unchanged, HiddenWhileShown };

// Opens the window (text 15 on 0, frame 7 on 0, title 15 on 0; a refusal ends the program with
// status 1), writes the keys and the footer, FlushKeys, WaitKey, CloseWin. HiddenWhileShown hides
// the cursor after opening and shows it (lines 7-8) before closing.
void ShowKeyHelp(Console& console, int left, int top, int right, int bottom, const char* title,
                 std::span<const KeyHelp> keys, const char* footer,
                 HelpCursor cursor = HelpCursor::Unchanged);

} // namespace xcdb
