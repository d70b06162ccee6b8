#pragma once
// The screen demo: a frame, the 16 x 8 colour table with blinking text, a scrolling window in
// which every key's BIOS code appears, the time of day and the BIOS tick count. Esc ends it.
#include <cstdint>

#include "demo/demo_session.h"

namespace demo {

class ScreenDemo {
  public:
    explicit ScreenDemo(DemoSession& session) : s_(session) {}
    void run();

  private:
    void drawScreen();
    void drawFrame(int left, int top, int right, int bottom, const char* title);
    void drawColourTable();
    void showClock();
    void echoKey(uint16_t code);
    DemoSession& s_;
    int keyCount_ = 0;
};

} // namespace demo
