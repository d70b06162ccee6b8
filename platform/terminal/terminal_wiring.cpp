#include "platform/terminal/terminal_wiring.h"

#include <chrono>
#include <memory>

namespace platform {

void connectTerminal(Terminal& terminal, Clock& clock, TextScreen& screen, TextLib* text, Keyboard& keyboard,
                     int refreshIntervalMs) {
    keyboard.setInputPump([&terminal, &keyboard] { terminal.pumpInput(keyboard); });
    keyboard.setKeyReadHook([&terminal, &screen] { terminal.refresh(screen); });
    if (text) text->setBellHandler([&terminal] { terminal.bell(); });
    using Steady = std::chrono::steady_clock;
    auto last = std::make_shared<Steady::time_point>(Steady::now());
    auto passes = std::make_shared<unsigned>(0);
    const auto interval = std::chrono::milliseconds(refreshIntervalMs);
    clock.addIdleHook([&terminal, &screen, &keyboard, last, passes, interval] {
        // Reading the wall clock costs more than a virtual clock's idle pass: with an interval, look
        // every 16th pass only (a real clock's pass sleeps, so that is still well within it).
        if (interval.count() > 0 && ++*passes % 16 != 0) return;
        const Steady::time_point now = Steady::now();
        if (now - *last < interval) return;
        *last = now;
        // A key script is read only when the program looks for keys: pumped here, a key would come
        // at a point of the clock that depends on the machine's load.
        if (!terminal.scripted()) terminal.pumpInput(keyboard);
        terminal.refresh(screen);
    });
}

} // namespace platform
