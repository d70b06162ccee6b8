// Prints the bytes the curses terminal sends (as xterm-256color) for a full-screen draw, for one
// changed cell and for scrolling a 16-row window by one row.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/terminal/terminal.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace {

long sizeOf(FILE* f) {
    std::fflush(f);
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? long(st.st_size) : -1;
}

// A busy screen: text everywhere, the colour changing every eight cells.
void fillScreen(platform::TextScreen& screen) {
    for (int row = 0; row < platform::TextScreen::kRows; ++row)
        for (int col = 0; col < platform::TextScreen::kColumns; ++col)
            screen.poke(col, row,
                        platform::Cell{uint8_t('A' + (row + col) % 26),
                                       uint8_t(0x07 + ((row * 10 + col) / 8) % 7 * 0x10)});
}

} // namespace

int main() {
    FILE* out = std::tmpfile();
    FILE* in = std::fopen("/dev/null", "r");
    if (!out || !in) {
        std::perror("terminal_bench");
        return 1;
    }
    // A file has no window size: curses takes it from these.
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    platform::CursesOptions options;
    options.output = out;
    options.input = in;
    options.termType = "xterm-256color";
    options.guard = false;
    options.printLastScreen = false;
    auto terminal = platform::makeCursesTerminal(options);
    platform::TextScreen screen;
    platform::TextLib text(screen);

    terminal->start();
    terminal->refresh(screen); // the blank screen as curses starts it
    long before = sizeOf(out);
    fillScreen(screen);
    terminal->refresh(screen);
    const long full = sizeOf(out) - before;

    before = sizeOf(out);
    screen.poke(40, 12, platform::Cell{'#', 0x4E});
    terminal->refresh(screen);
    const long oneCell = sizeOf(out) - before;

    // A message window of 16 rows inside a frame (columns 2-79), one row up.
    before = sizeOf(out);
    text.window(2, 5, 79, 20);
    text.scrollWindowUp();
    terminal->refresh(screen);
    const long scroll = sizeOf(out) - before;

    // The same over the full width, where the terminal's own scrolling can be used.
    before = sizeOf(out);
    text.window(1, 5, 80, 20);
    text.scrollWindowUp();
    terminal->refresh(screen);
    const long scrollFull = sizeOf(out) - before;

    terminal->stop(screen);
    std::printf("bytes sent to the terminal (xterm-256color)\n");
    std::printf("  full-screen draw:                         %6ld\n", full);
    std::printf("  one changed cell:                         %6ld  (limit 40)\n", oneCell);
    std::printf("  16-row window (columns 2-79) up one row:  %6ld\n", scroll);
    std::printf("  16-row window (full width) up one row:    %6ld\n", scrollFull);
    return oneCell <= 40 ? 0 : 2;
}
