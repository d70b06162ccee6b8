#pragma once
// Where the text memory is shown and keys come from: a real terminal (ncursesw), a headless one
// for tests and scripted runs (key script in, screen file out), or a plain stream terminal for the
// line-oriented programs (standard output as it is, keys from standard input).
// connectTerminal() (terminal_wiring.h) hooks a terminal to the clock, screen and keyboard.
// The full-screen and stream terminals give the terminal back on every way out (terminal_guard.h).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"
#include "platform/video/text_screen.h"

namespace platform {

class Terminal {
  public:
    virtual ~Terminal() = default;
    // Takes over the terminal (full-screen kinds); text written to stdout before stays readable.
    virtual void start() = 0;
    // Sends what changed in the screen since the last refresh.
    virtual void refresh(TextScreen& screen) = 0;
    // Moves available input into the keyboard (BIOS codes).
    virtual void pumpInput(Keyboard& keyboard) = 0;
    // True when no key can come any more (a key script ran out).
    virtual bool inputExhausted() const { return false; }
    // True when keys come from a script on the program's clock: they are handed over only when the
    // program looks for keys, never from an idle pass, whose timing follows wall time.
    virtual bool scripted() const { return false; }
    virtual void bell() = 0;
    // Gives the terminal back; the last screen stays visible. Safe to call twice.
    virtual void stop(TextScreen& screen) = 0;
    // True once the terminal could not do its job: a full screen that could not be taken over
    // (start() said why on standard error), a screen file that could not be written (stop() said
    // so). The program must not then end as if all went well.
    virtual bool failed() const { return false; }
};

// Full screen on the controlling terminal. A terminal type without terminfo or without cursor
// addressing cannot be taken over: start() says "cannot take over the terminal" and the terminal
// has failed(). The screen runs on the alternate screen, so what was
// written to standard output before stays as it was; at stop the last screen is printed onto the
// normal screen, where it stays visible after the program ends. A terminal smaller than 80x25
// shows a message until it is made large enough. Ctrl-C is a key (raw mode), never a signal.
std::unique_ptr<Terminal> makeCursesTerminal();
struct CursesOptions {
    FILE* output = nullptr;         // nullptr: standard output
    FILE* input = nullptr;          // nullptr: standard input
    const char* termType = nullptr; // nullptr: $TERM
    bool guard = true;              // restore the terminal on exit and signals
    bool printLastScreen = true;    // print the last screen onto the normal screen at stop
};
std::unique_ptr<Terminal> makeCursesTerminal(const CursesOptions& options);
// Keys from a script file (empty name: none; syntax in key_script.h), screen written to screenFile
// at stop (empty: none). Keys are handed to the keyboard one at a time, as typed: the next only
// once the previous was taken out of the buffer and 10 ms of clock time later (a program flushing
// its buffer does not swallow the script), and after a <wait N> only N ms after the previous key
// was handed over. The script is exhausted once its last key (and a trailing wait) has passed.
// Fails with a message in error when the script cannot be read or parsed, or is larger than
// kKeyScriptMaxBytes. A screen file that cannot be written makes the terminal failed().
inline constexpr size_t kKeyScriptMaxBytes = 1024 * 1024;
std::unique_ptr<Terminal> makeHeadlessTerminal(Clock& clock, const std::string& keysFile,
                                               const std::string& screenFile, std::string& error);
// Line-oriented: nothing drawn, keys from standard input without echo (raw mode when it is a tty).
std::unique_ptr<Terminal> makeStreamTerminal();

// The screen file format: 25 lines of UTF-8 text, then 25 lines of 80 attribute bytes in hex.
std::string renderScreenFile(const TextScreen& screen);
// Code page 437 to Unicode.
char32_t cp437ToUnicode(uint8_t ch);

} // namespace platform
