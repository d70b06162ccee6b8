// The headless terminal: keys from a script, the screen written to a file when the run ends.
//
// Keys come one at a time, as a person types: a key is handed to the keyboard only after the
// previous one was taken out of it, and a short typing gap later, so that a program flushing its
// key buffer does not swallow the rest of the script.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/terminal/key_script.h"
#include "platform/terminal/terminal.h"

namespace platform {

namespace {

constexpr int64_t kTypingGapUs = 10000;

class HeadlessTerminal final : public Terminal {
  public:
    HeadlessTerminal(Clock& clock, KeyScript script, std::string screenFile)
        : clock_(clock), script_(std::move(script)), screenFile_(std::move(screenFile)) {}

    void start() override {}
    void refresh(TextScreen&) override {}
    void bell() override {}

    void pumpInput(Keyboard& keyboard) override {
        const int64_t now = clock_.nowUs();
        if (!started_) {
            started_ = true;
            availableUs_ = now;
            takenUs_ = now;
        }
        if (outstanding_) {
            if (keyboard.pending() != 0) return;
            outstanding_ = false;
            takenUs_ = now;
        }
        if (next_ >= script_.keys.size()) return;
        const ScriptKey& k = script_.keys[next_];
        const int64_t due = std::max(availableUs_ + k.waitMs * 1000, takenUs_ + kTypingGapUs);
        if (now < due) return;
        uint16_t code = k.code;
        if (k.keypad0 && (keyboard.shiftState() & shift::NumLock) == 0) code = key::Insert;
        ++next_;
        availableUs_ = now;
        outstanding_ = true;
        keyboard.push(code);
    }

    bool inputExhausted() const override {
        if (next_ < script_.keys.size()) return false;
        if (script_.trailingWaitMs == 0) return true;
        return started_ && clock_.nowUs() >= availableUs_ + script_.trailingWaitMs * 1000;
    }

    void stop(TextScreen& screen) override {
        if (stopped_) return;
        stopped_ = true;
        if (screenFile_.empty()) return;
        std::ofstream out(screenFile_, std::ios::binary | std::ios::trunc);
        out << renderScreenFile(screen);
        if (!out) std::fprintf(stderr, "cannot write the screen file %s\n", screenFile_.c_str());
    }

  private:
    Clock& clock_;
    KeyScript script_;
    std::string screenFile_;
    size_t next_ = 0;
    bool started_ = false;
    bool outstanding_ = false; // handed over and not yet taken
    int64_t availableUs_ = 0;  // when the last key was handed over
    int64_t takenUs_ = 0;      // when it was seen taken
    bool stopped_ = false;
};

} // namespace

std::unique_ptr<Terminal> makeHeadlessTerminal(Clock& clock, const std::string& keysFile,
                                               const std::string& screenFile, std::string& error) {
    KeyScript script;
    if (!keysFile.empty()) {
        std::ifstream in(keysFile, std::ios::binary);
        if (!in) {
            error = "cannot read the key script " + keysFile;
            return nullptr;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string why;
        if (!parseKeyScript(text.str(), script, why)) {
            error = keysFile + ": " + why;
            return nullptr;
        }
    }
    return std::make_unique<HeadlessTerminal>(clock, std::move(script), screenFile);
}

} // namespace platform
