// The stream terminal of the line-oriented programs: their standard output goes out as it is;
// keys come from standard input without echo (raw mode when it is a tty, so that Ctrl-C is a key).
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/terminal/input_decoder.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_guard.h"

namespace platform {

namespace {

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class StreamTerminal final : public Terminal {
  public:
    void start() override {
        if (started_) return;
        started_ = true;
        if (!isatty(kIn) || tcgetattr(kIn, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(kIn, TCSAFLUSH, &raw) != 0) return;
        rawMode_ = true;
        armTerminalGuard(kIn, &saved_, -1, {});
    }

    void refresh(TextScreen&) override {}

    void pumpInput(Keyboard& keyboard) override {
        std::vector<uint16_t> keys;
        if (!closed_ && !readAvailableInput(kIn, decoder_, steadyMs(), keys)) closed_ = true;
        // At the end of the input nothing more can complete a sequence.
        decoder_.expire(closed_ ? steadyMs() + InputDecoder::kEscCutOffMs : steadyMs(), keys);
        for (uint16_t code : keys)
            keyboard.push(code);
    }

    bool inputExhausted() const override { return closed_ && !decoder_.holding(); }

    // A bell is for a terminal: into a log file or a pipe it is a stray control byte.
    void bell() override {
        const int fd = isatty(STDERR_FILENO) ? STDERR_FILENO : isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
        if (fd < 0) return;
        ssize_t written = write(fd, "\a", 1);
        (void)written;
    }

    void stop(TextScreen&) override {
        if (stopped_) return;
        stopped_ = true;
        if (rawMode_) tcsetattr(kIn, TCSAFLUSH, &saved_);
        disarmTerminalGuard();
    }

  private:
    static constexpr int kIn = STDIN_FILENO;
    InputDecoder decoder_;
    termios saved_{};
    bool started_ = false;
    bool rawMode_ = false;
    bool closed_ = false;
    bool stopped_ = false;
};

} // namespace

std::unique_ptr<Terminal> makeStreamTerminal() {
    return std::make_unique<StreamTerminal>();
}

} // namespace platform
