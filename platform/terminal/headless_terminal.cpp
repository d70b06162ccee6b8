// The headless terminal: keys from a script, the screen written to a file when the run ends.
//
// Keys come one at a time, as a person types: a key is handed to the keyboard only after the
// previous one was taken out of it, and a short typing gap later, so that a program flushing its
// key buffer does not swallow the rest of the script.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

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
        // The script run out and its last key taken: nothing here needs the time (a program that
        // looks for a key between commands reads no clock for it).
        if (started_ && !outstanding_ && next_ >= script_.keys.size()) {
            if (script_.trailingWaitMs > 0) wakeAt(availableUs_ + script_.trailingWaitMs * 1000);
            return;
        }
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
        if (next_ >= script_.keys.size()) {
            if (script_.trailingWaitMs > 0) wakeAt(availableUs_ + script_.trailingWaitMs * 1000);
            return;
        }
        const ScriptKey& k = script_.keys[next_];
        const int64_t due = std::max(availableUs_ + k.waitMs * 1000, takenUs_ + kTypingGapUs);
        if (now < due) return wakeAt(due);
        uint16_t code = k.code;
        if (k.keypad0 && (keyboard.shiftState() & shift::NumLock) == 0) code = key::Insert;
        ++next_;
        availableUs_ = now;
        outstanding_ = true;
        keyboard.push(code);
    }

    bool scripted() const override { return true; }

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
        out.close();
        if (!out) {
            failed_ = true;
            std::fprintf(stderr, "%s: cannot write the screen file %s: %s\n", program_invocation_short_name,
                         screenFile_.c_str(), errno ? std::strerror(errno) : "write error");
        }
    }

    bool failed() const override { return failed_; }

  private:
    // The next key (or the end of a trailing wait) as a scheduled action: a program waiting for a
    // key on the virtual clock then skips the wait in one step.
    void wakeAt(int64_t dueUs) {
        if (dueUs == wakeUs_) return;
        if (wakeId_ != 0) clock_.cancel(wakeId_);
        wakeUs_ = dueUs;
        wakeId_ = clock_.scheduleAt(dueUs, [] {});
    }

    Clock& clock_;
    KeyScript script_;
    std::string screenFile_;
    size_t next_ = 0;
    bool started_ = false;
    bool outstanding_ = false; // handed over and not yet taken
    int64_t availableUs_ = 0;  // when the last key was handed over
    int64_t takenUs_ = 0;      // when it was seen taken
    bool stopped_ = false;
    bool failed_ = false;
    int64_t wakeUs_ = -1;
    Clock::EventId wakeId_ = 0;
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
        // Read no further than the cap: a script the size of a disk (or a device without end) is
        // refused, not loaded.
        std::string text(kKeyScriptMaxBytes + 1, '\0');
        in.read(text.data(), std::streamsize(text.size()));
        if (in.bad()) {
            error = "cannot read the key script " + keysFile;
            return nullptr;
        }
        text.resize(size_t(in.gcount()));
        if (text.size() > kKeyScriptMaxBytes) {
            error = "the key script " + keysFile + " is larger than " + std::to_string(kKeyScriptMaxBytes) +
                    " bytes";
            return nullptr;
        }
        std::string why;
        if (!parseKeyScript(text, script, why)) {
            error = keysFile + ": " + why;
            return nullptr;
        }
    }
    return std::make_unique<HeadlessTerminal>(clock, std::move(script), screenFile);
}

} // namespace platform
