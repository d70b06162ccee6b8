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
    const auto interval = std::chrono::milliseconds(refreshIntervalMs);
    clock.addIdleHook([&terminal, &screen, &keyboard, last, interval] {
        const Steady::time_point now = Steady::now();
        if (now - *last < interval) return;
        *last = now;
        terminal.pumpInput(keyboard);
        terminal.refresh(screen);
    });
}

} // namespace platform
