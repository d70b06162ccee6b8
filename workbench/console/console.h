#pragma once
// The workbench's screen and keyboard: the console driver (kind and operation table), the text
// output state of the text library, the open windows and the keyboard. One per program run; the
// window, output, key and line-edit services all take it first.
#include <functional>
#include <memory>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"
#include "workbench/console/console_kind.h"
#include "workbench/console/console_ops.h"

namespace xcdb {

struct WindowRecord;
// The open windows, most recent last.
using WindowStack = std::vector<std::unique_ptr<WindowRecord>>;

struct Console {
    Console(platform::TextScreen& screen, platform::TextLib& text, platform::Keyboard& keyboard);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    platform::TextScreen& screen;
    platform::TextLib& text;
    platform::Keyboard& keyboard;

    ConsoleKind kind = ConsoleKind::Ibm;
    ConsoleOps ops;
    WindowStack windows;
    // Ends the program (the few fatal ends inside the window layer); the program sets it to the
    // platform's exit, the default is std::exit.
    std::function<void(int status)> exitProgram;
};

// Finds the console kind from `probe`, fills the operation table (set A), puts the text library on
// the workbench's colour rule (background modulo 8) and re-sets the current video mode, which clears
// the screen.
void InitConsole(Console& console, const ConsoleProbe& probe = TerminalProbe());

} // namespace xcdb
