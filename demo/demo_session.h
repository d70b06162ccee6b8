#pragma once
// What the demo runs on: clock, text memory, text library, keyboard and a terminal, made from the
// platform's start-up options and wired together. One object per run.
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/dos/startup_options.h"
#include "platform/keyboard/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace demo {

class DemoSession {
  public:
    // nullptr with a message when the key script cannot be used.
    static std::unique_ptr<DemoSession> create(const platform::StartupOptions& options, std::string& error);
    ~DemoSession();

    platform::Clock& clock() { return *clock_; }
    platform::TextScreen& screen() { return screen_; }
    platform::TextLib& text() { return text_; }
    platform::Keyboard& keyboard() { return *keyboard_; }
    // Gives the terminal back (screen file written, last screen left visible); once.
    void finish();

  private:
    DemoSession() = default;
    std::unique_ptr<platform::Clock> clock_;
    platform::TextScreen screen_;
    platform::TextLib text_{screen_};
    std::unique_ptr<platform::Keyboard> keyboard_;
    std::unique_ptr<platform::Terminal> terminal_;
    bool finished_ = false;
};

} // namespace demo
