#include "platform/keyboard/keyboard.h"

namespace platform {

Keyboard::Keyboard(Clock& clock) : clock_(clock) {}

void Keyboard::setExhaustedHandler(std::function<bool(bool)> isExhausted, std::function<void()> onExhausted) {
    isExhausted_ = std::move(isExhausted);
    onExhausted_ = std::move(onExhausted);
}

void Keyboard::pump() {
    if (pump_) pump_();
}

uint16_t Keyboard::readKey() {
    if (keyReadHook_) keyReadHook_();
    for (;;) {
        pump();
        if (!queue_.empty()) {
            const uint16_t code = queue_.front();
            queue_.pop_front();
            pollingSinceUs_ = -1;
            return code;
        }
        if (isExhausted_ && isExhausted_(true)) {
            if (onExhausted_) onExhausted_();
            return key::Esc;
        }
        // Only a key ends this wait: the virtual clock may go straight to when one can come.
        clock_.IdleUntilEvent();
    }
}

bool Keyboard::keyWaiting() {
    pump();
    if (!queue_.empty()) {
        pollingSinceUs_ = -1;
        return true;
    }
    if (pollingSinceUs_ < 0) pollingSinceUs_ = clock_.nowUs();
    if (isExhausted_ && isExhausted_(false) && onExhausted_) onExhausted_();
    return false;
}

// The BIOS buffer is emptied; keys still to come from the terminal are not fetched for it.
void Keyboard::flush() {
    queue_.clear();
}

void Keyboard::push(uint16_t code) {
    if (filter_ && filter_(code)) return;
    queue_.push_back(code);
}

} // namespace platform
