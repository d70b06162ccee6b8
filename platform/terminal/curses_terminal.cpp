// The text memory on a real terminal through ncursesw. Only cells that changed since the last
// refresh are handed to curses, and curses sends only what differs from what the terminal shows.
// Input is read from the terminal directly and decoded by InputDecoder (curses' own key decoding
// is not used).
#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>
// term.h names every capability as a macro; these clash with ordinary words.
#undef bell
#undef lines
#undef columns

#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/terminal/input_decoder.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_guard.h"

namespace platform {

namespace {

// Colour numbers of the PC (blue 1, red 4) in curses order (red 1, blue 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same as ANSI colour digits for the printed last screen.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

volatile sig_atomic_t resized = 0;
void onResize(int) {
    resized = 1;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Curses sends the line characters as UTF-8 only under a UTF-8 character type.
void useUtf8() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

class CursesTerminal final : public Terminal {
  public:
    explicit CursesTerminal(const CursesOptions& options) : options_(options) {
        out_ = options.output ? options.output : stdout;
        in_ = options.input ? options.input : stdin;
    }
    ~CursesTerminal() override {
        if (screen_ && !stopped_) {
            TextScreen blank;
            stop(blank);
        }
    }

    void start() override {
        if (started_) return;
        started_ = true;
        std::fflush(stdout);
        std::fflush(out_);
        const int inFd = fileno(in_);
        hasModes_ = isatty(inFd) && tcgetattr(inFd, &savedModes_) == 0;
        useUtf8();
        // Armed before curses starts, so that our handlers (not curses' own) take SIGTERM and the like.
        if (options_.guard) armTerminalGuard(inFd, hasModes_ ? &savedModes_ : nullptr, -1, {});
        screen_ = newterm(options_.termType, out_, in_);
        if (screen_ == nullptr) screen_ = newterm("xterm", out_, in_);
        if (screen_ != nullptr && capability("cup").empty()) {
            // A terminal that cannot place the cursor (TERM=dumb) cannot show a screen.
            endwin();
            delscreen(screen_);
            screen_ = nullptr;
        }
        if (screen_ == nullptr) {
            failed_ = true;
            if (options_.guard) disarmTerminalGuard();
            std::fprintf(stderr, "cannot take over the terminal (TERM=%s)\n",
                         options_.termType ? options_.termType : (getenv("TERM") ? getenv("TERM") : ""));
            return;
        }
        set_term(screen_);
        raw();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE); // application keypad: keypad 0 is told apart from the 0 key
        scrollok(stdscr, FALSE);
        idlok(stdscr, TRUE);
        leaveok(stdscr, FALSE);
        setUpColours();
        struct sigaction act {};
        act.sa_handler = onResize;
        sigemptyset(&act.sa_mask);
        sigaction(SIGWINCH, &act, &oldWinch_);
        if (options_.guard) {
            const std::string restore =
                capability("sgr0") + capability("cnorm") + capability("rmkx") + capability("rmcup");
            armTerminalGuard(inFd, hasModes_ ? &savedModes_ : nullptr, fileno(out_), restore);
        }
        fullRedraw_ = true;
    }

    void refresh(TextScreen& screen) override {
        if (!screen_ || stopped_) return;
        set_term(screen_);
        if (resized) {
            resized = 0;
            winsize ws{};
            if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                resizeterm(ws.ws_row, ws.ws_col);
            fullRedraw_ = true;
        }
        if (LINES < TextScreen::kRows || COLS < TextScreen::kColumns) {
            if (!tooSmall_ || fullRedraw_) showTooSmall();
            tooSmall_ = true;
            fullRedraw_ = false;
            return;
        }
        if (tooSmall_) {
            tooSmall_ = false;
            fullRedraw_ = true;
        }
        if (fullRedraw_) {
            clearok(curscr, TRUE);
            screen.markAllDirty();
            fullRedraw_ = false;
        }
        if (!screen.anyDirty() && !screen.cursorChanged()) return;
        for (int row = 0; row < TextScreen::kRows; ++row) {
            const DirtySpan span = screen.dirty(row);
            for (int col = span.first; span.first >= 0 && col <= span.last; ++col)
                drawCell(col, row, screen.peek(col, row));
        }
        placeCursor(screen);
        wnoutrefresh(stdscr);
        doupdate();
        screen.clearDirty();
    }

    void pumpInput(Keyboard& keyboard) override {
        if (!screen_ || stopped_) return;
        std::vector<uint16_t> keys;
        if (!closed_ && !readAvailableInput(fileno(in_), decoder_, steadyMs(), keys)) closed_ = true;
        decoder_.expire(steadyMs(), keys);
        for (uint16_t code : keys) {
            if (code == key::Keypad0 && (keyboard.shiftState() & shift::NumLock) == 0) code = key::Insert;
            keyboard.push(code);
        }
    }

    bool inputExhausted() const override { return closed_; }
    bool failed() const override { return failed_; }

    void bell() override {
        if (!screen_ || stopped_) return;
        set_term(screen_);
        beep();
    }

    void stop(TextScreen& screen) override {
        if (!screen_ || stopped_) return;
        refresh(screen);
        stopped_ = true;
        set_term(screen_);
        curs_set(1);
        endwin();
        sigaction(SIGWINCH, &oldWinch_, nullptr);
        if (options_.guard) disarmTerminalGuard();
        if (options_.printLastScreen) printLastScreen(screen);
        delscreen(screen_);
        screen_ = nullptr;
    }

  private:
    void setUpColours() {
        if (!has_colors()) return;
        start_color();
        colours16_ = COLORS >= 16 && COLOR_PAIRS > 128;
        // Pair 0 is never drawn with; as the terminal's default colours it costs nothing to reset to
        // at the end of every update.
        use_default_colors();
        if (colours16_) {
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 16; ++fg)
                    init_pair(short(1 + fg + 16 * bg), short(kCursesColour[fg & 7] + (fg & 8)),
                              kCursesColour[bg]);
            return;
        }
        // Eight colours: bright text by bold. With only 64 pairs grey on grey has none (see drawCell).
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 8; ++fg) {
                const int pair = 1 + fg + 8 * bg;
                if (pair < COLOR_PAIRS) init_pair(short(pair), kCursesColour[fg], kCursesColour[bg]);
            }
    }

    void drawCell(int col, int row, Cell cell) {
        const int fg = cell.attr & 0x0F;
        const int bg = (cell.attr >> 4) & 0x07;
        attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
        short pair = 0;
        if (colours16_) {
            pair = short(1 + fg + 16 * bg);
        } else if (has_colors()) {
            int index = 1 + (fg & 7) + 8 * bg;
            if (fg & 8) attrs |= A_BOLD;
            if (index >= COLOR_PAIRS) {
                // Grey on grey without a pair of its own: blank, or white text shown black on grey.
                index = 1 + 8 * bg;
                if ((fg & 8) == 0) cell.ch = ' ';
                attrs &= ~A_BOLD;
            }
            pair = short(index);
        }
        wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(row, col, &cc);
    }

    void placeCursor(const TextScreen& screen) {
        int mode = 0;
        if (screen.cursorVisible()) {
            const int start = (screen.cursorShape() >> 8) & 0x1F;
            const int end = screen.cursorShape() & 0x1F;
            mode = end - start >= 4 ? 2 : 1; // a tall cursor (overwrite mode) as a block
        }
        if (mode != cursorMode_) {
            curs_set(mode);
            cursorMode_ = mode;
        }
        move(screen.cursorRow(), screen.cursorCol());
    }

    void showTooSmall() {
        erase();
        const std::string lines[] = {
            "This program needs a terminal of 80 x 25 characters.",
            "This one has " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
            "Please make it larger.",
        };
        const int top = LINES > 3 ? (LINES - 3) / 2 : 0;
        for (int i = 0; i < 3 && top + i < LINES; ++i) {
            const int left = COLS > int(lines[i].size()) ? (COLS - int(lines[i].size())) / 2 : 0;
            mvaddnstr(top + i, left, lines[i].c_str(), COLS - left);
        }
        curs_set(0);
        cursorMode_ = 0;
        wnoutrefresh(stdscr);
        doupdate();
    }

    // The last screen, in its colours, onto the normal screen below what was there before.
    void printLastScreen(const TextScreen& screen) {
        std::string out;
        for (int row = 0; row < TextScreen::kRows; ++row) {
            int last = -1;
            for (int col = 0; col < TextScreen::kColumns; ++col) {
                const Cell cell = screen.peek(col, row);
                if (cell.attr != last) {
                    last = cell.attr;
                    const int fg = cell.attr & 0x0F;
                    out += "\x1b[0;3" + std::to_string(kAnsiColour[fg & 7]) + ";4" +
                           std::to_string(kAnsiColour[(cell.attr >> 4) & 7]) + ((fg & 8) ? ";1" : "") +
                           ((cell.attr & 0x80) ? ";5" : "") + "m";
                }
                appendUtf8(out, cp437ToUnicode(cell.ch));
            }
            out += "\x1b[0m\r\n";
        }
        std::fwrite(out.data(), 1, out.size(), out_);
        std::fflush(out_);
    }

    CursesOptions options_;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
    InputDecoder decoder_;
    termios savedModes_{};
    bool hasModes_ = false;
    struct sigaction oldWinch_ {};
    bool started_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    bool closed_ = false;
    bool colours16_ = false;
    bool tooSmall_ = false;
    bool fullRedraw_ = true;
    int cursorMode_ = -1;
};

} // namespace

std::unique_ptr<Terminal> makeCursesTerminal(const CursesOptions& options) {
    return std::make_unique<CursesTerminal>(options);
}
std::unique_ptr<Terminal> makeCursesTerminal() {
    return makeCursesTerminal(CursesOptions{});
}

} // namespace platform
