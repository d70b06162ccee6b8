/*
 * Builds the console object and puts it into its starting state; InitConsole must fill the
 * operation table before its last step can use it.
 */
#include "workbench/console/console.h"

#include <cstdlib>

#include "workbench/console/window.h"

namespace xcdb {

Console::Console(platform::TextScreen& screen_, platform::TextLib& text_, platform::Keyboard& keyboard_)
    : screen(screen_), text(text_), keyboard(keyboard_), exitProgram([](int status) { std::exit(status); }) {}

// Defined here because the header only declares WindowRecord, and the window stack's unique_ptrs
// need the full type to delete it.
Console::~Console() = default;

void InitConsole(Console& console, const ConsoleProbe& probe) {
    console.kind = FindConsoleKind(probe);
    console.ops = MakeConsoleOpsSetA(console.screen, console.keyboard, console.kind);
    console.text.setColourRule(platform::ColourRule::Plain16);
    console.ops.SetMode(console.ops.GetMode());
}

} // namespace xcdb
