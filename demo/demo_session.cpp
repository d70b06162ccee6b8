#include "demo/demo_session.h"

#include <cstdlib>

#include "platform/terminal/terminal_wiring.h"

namespace demo {

namespace {
// keyWaiting() alone ends a scripted run only after this much clock time without keys, so that the
// demo's own polling does not end it between two keys of a script with waits.
constexpr int64_t kIdlePollLimitUs = 500000;
constexpr int kExhaustedStatus = 3;
} // namespace

std::unique_ptr<DemoSession> DemoSession::create(const platform::StartupOptions& options,
                                                 std::string& error) {
    std::unique_ptr<DemoSession> s(new DemoSession);
    s->clock_ = options.virtualClock ? platform::makeVirtualClock() : platform::makeRealClock();
    s->keyboard_ = std::make_unique<platform::Keyboard>(*s->clock_);
    if (!options.keysFile.empty() || !options.screenFile.empty()) {
        s->terminal_ =
            platform::makeHeadlessTerminal(*s->clock_, options.keysFile, options.screenFile, error);
        if (!s->terminal_) return nullptr;
    } else {
        s->terminal_ = platform::makeCursesTerminal();
    }
    platform::connectTerminal(*s->terminal_, *s->clock_, s->screen_, &s->text_, *s->keyboard_);
    DemoSession* self = s.get();
    s->keyboard_->setExhaustedHandler(
        [self](bool waiting) {
            if (!self->terminal_->inputExhausted()) return false;
            const int64_t since = self->keyboard_->emptyPollingSinceUs();
            return waiting || (since >= 0 && self->clock_->nowUs() - since >= kIdlePollLimitUs);
        },
        [self] {
            self->finish();
            std::exit(kExhaustedStatus);
        });
    s->terminal_->start();
    return s;
}

DemoSession::~DemoSession() {
    finish();
}

void DemoSession::finish() {
    if (finished_ || !terminal_) return;
    finished_ = true;
    terminal_->stop(screen_);
}

} // namespace demo
