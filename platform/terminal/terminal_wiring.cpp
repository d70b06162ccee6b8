#include "platform/terminal/terminal_wiring.h"

#include <chrono>
#include <memory>

namespace platform {

namespace {

// Brings the terminal up to date at most once in the interval, from idle passes and key looks.
class Refresher {
  public:
    Refresher(Terminal& terminal, TextScreen& screen, Keyboard& keyboard, int intervalMs)
        : terminal_(terminal), screen_(screen), keyboard_(keyboard), intervalUs_(int64_t(intervalMs) * 1000),
          lastUs_(nowUs()) {}

    void ifDue(bool pump) {
        // Reading the wall clock costs more than a virtual clock's idle pass: with an interval, look
        // every 16th pass only (a real clock's pass sleeps, so that is still well within it).
        if (intervalUs_ > 0 && ++passes_ % 16 != 0) return;
        const int64_t now = nowUs();
        if (now - lastUs_ < intervalUs_) return;
        lastUs_ = now;
        // A key script is read only when the program looks for keys: pumped here, a key would come
        // at a point of the clock that depends on the machine's load.
        if (pump && !terminal_.scripted()) terminal_.pumpInput(keyboard_);
        terminal_.refresh(screen_);
    }

  private:
    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    Terminal& terminal_;
    TextScreen& screen_;
    Keyboard& keyboard_;
    int64_t intervalUs_;
    int64_t lastUs_;
    unsigned passes_ = 0;
};

} // namespace

void connectTerminal(Terminal& terminal, Clock& clock, TextScreen& screen, TextLib* text, Keyboard& keyboard,
                     int refreshIntervalMs) {
    keyboard.setKeyReadHook([&terminal, &screen] { terminal.refresh(screen); });
    if (text) text->setBellHandler([&terminal] { terminal.bell(); });
    auto refresher = std::make_shared<Refresher>(terminal, screen, keyboard, refreshIntervalMs);
    clock.addIdleHook([refresher] { refresher->ifDue(true); });
    // A program that only looks for a key between commands that end at once never idles: its
    // screen is brought up to date from those looks, at the same interval.
    keyboard.setInputPump([&terminal, &keyboard, refresher] {
        terminal.pumpInput(keyboard);
        if (!terminal.scripted()) refresher->ifDue(false);
    });
}

} // namespace platform
